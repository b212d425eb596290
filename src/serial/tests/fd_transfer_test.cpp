// The transfer engine on descriptors that are not ttys: a stream socket
// pair (the far end played by the test), a channel that frames its bytes,
// and the cancel pipe. Real time, short bounds. On Windows the pair is a
// loopback TCP connection, and there is no cancel descriptor.
#include "serial/fd_transfer.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;
using velmo::serial::FdChannel;
using velmo::serial::FdTransfers;
using velmo::serial::NativeFd;
using velmo::serial::SocketChannel;

long long MsSince(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now() - t0)
      .count();
}

#ifdef _WIN32
// Two ends of one loopback connection, both non-blocking.
bool MakeSocketPair(NativeFd ends[2]) {
  static const bool started = [] {
    WSADATA data;
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  if (!started) return false;
  const SOCKET listener = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int length = sizeof address;
  SOCKET ours = INVALID_SOCKET;
  SOCKET peer = INVALID_SOCKET;
  // The address still has port 0 here, which lets bind pick a free one; getsockname then writes
  // the chosen port back into it for the connect below.
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::listen(listener, 1) == 0 &&
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    ours = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    // The sockets are still blocking, and the listener's backlog completes the connect before
    // accept is called, so one thread can do both in turn.
    if (::connect(ours, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
      peer = ::accept(listener, nullptr, nullptr);
  }
  ::closesocket(listener);
  if (peer == INVALID_SOCKET) {
    if (ours != INVALID_SOCKET) ::closesocket(ours);
    return false;
  }
  u_long on = 1;
  ::ioctlsocket(ours, FIONBIO, &on);
  ::ioctlsocket(peer, FIONBIO, &on);
  ends[0] = static_cast<NativeFd>(ours);
  ends[1] = static_cast<NativeFd>(peer);
  return true;
}

// Resets the connection, so that the other end fails at once, reads and
// writes alike, as a closed socket pair end does.
void CloseSocket(NativeFd fd) {
  // Linger on with a time of 0 makes closesocket drop the connection with a reset instead of an
  // orderly end.
  linger abort{1, 0};
  ::setsockopt(static_cast<SOCKET>(fd), SOL_SOCKET, SO_LINGER,
               reinterpret_cast<const char*>(&abort), sizeof abort);
  ::closesocket(static_cast<SOCKET>(fd));
}

bool Readable(NativeFd fd, int timeout_ms) {
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(static_cast<SOCKET>(fd), &readable);
  // 1500 ms becomes 1 s and 500000 us, since tv_usec holds only the part below a second.
  timeval tv{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
  return ::select(0, &readable, nullptr, nullptr, &tv) > 0;
}
#else
bool MakeSocketPair(NativeFd ends[2]) {
  return socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, ends) == 0;
}

void CloseSocket(NativeFd fd) { close(fd); }

// A hang-up or an error also makes poll return above 0, so true means that recv will not block,
// not that bytes are there.
bool Readable(NativeFd fd, int timeout_ms) {
  pollfd pfd{fd, POLLIN, 0};
  return poll(&pfd, 1, timeout_ms) > 0;
}
#endif

// The engine works on one end through a SocketChannel while the test plays the peer on the other.
// The engine holds the channel object, but the fixture closes both descriptors.
class SocketTransfers : public ::testing::Test {
 protected:
  void SetUp() override {
    NativeFd fds[2];
    ASSERT_TRUE(MakeSocketPair(fds));
    m_ours = fds[0];
    m_peer = fds[1];
    m_channel = engine.AddChannel(std::make_unique<SocketChannel>(m_ours));
    ASSERT_NE(m_channel, INVALID_HANDLE_VALUE);
    ov.hEvent = engine.CreateManualEvent();
  }
  void TearDown() override {
    // RemoveChannel gives null for a handle the engine has already dropped, so a test that removed
    // and closed the channel itself does not see it closed twice. The descriptor is closed only
    // after the engine has let go of it.
    if (auto channel = engine.RemoveChannel(m_channel)) CloseSocket(channel->Fd());
    if (m_peer != velmo::serial::kNoFd) CloseSocket(m_peer);
  }

  void PeerSends(const std::string& bytes) {
    ASSERT_EQ(send(m_peer, bytes.data(), static_cast<int>(bytes.size()), 0),
              static_cast<int>(bytes.size()));
  }
  // What has reached the peer (on loopback TCP it may take a moment).
  std::string PeerReceives() {
    // An empty result stands for a silent second, a closed connection and an error alike. One call
    // returns what a single recv yields, at most 256 bytes.
    char buf[256];
    if (!Readable(m_peer, 1000)) return std::string();
    const auto n = recv(m_peer, buf, sizeof buf, 0);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
  }
  void ClosePeer() {
    CloseSocket(m_peer);
    m_peer = velmo::serial::kNoFd;
  }

  FdTransfers engine;
  HANDLE m_channel = INVALID_HANDLE_VALUE;
  // The engine works on the addresses of ov and buf while a transfer is pending. As members they
  // outlive the test body and are still there when TearDown removes the channel.
  OVERLAPPED ov{};
  char buf[32] = {};

 private:
  NativeFd m_ours = velmo::serial::kNoFd;
  NativeFd m_peer = velmo::serial::kNoFd;
};

TEST_F(SocketTransfers, ReadEndsAfterTheIntervalWithTheBytesSoFar) {
  COMMTIMEOUTS t{};
  // The other time-outs stay 0 and four bytes do not fill the buffer, so only a silent gap can end
  // this read.
  t.ReadIntervalTimeout = 80;
  ASSERT_TRUE(engine.SetTimeouts(m_channel, t));
  std::thread peer([this] {
    PeerSends("OK");
    std::this_thread::sleep_for(30ms);
    PeerSends("\r\n");  // within the interval: the same read
  });
  const auto t0 = std::chrono::steady_clock::now();
  engine.StartRead(m_channel, buf, sizeof buf, &ov);
  ASSERT_EQ(engine.Wait(ov.hEvent, 3000), WAIT_OBJECT_0);
  peer.join();
  // The bytes sent at 30 ms start the 80 ms gap anew, so the read ends near 110 ms; one that ended
  // on the first gap would take about 80. The bound leaves 10 ms for a peer thread that starts
  // before t0.
  EXPECT_GE(MsSince(t0), 100);
  DWORD done = 0;
  EXPECT_TRUE(engine.GetResult(m_channel, &ov, &done));
  EXPECT_EQ(std::string(buf, done), "OK\r\n");
}

TEST_F(SocketTransfers, WriteReachesThePeer) {
  engine.StartWrite(m_channel, "AT\r", 3, &ov);
  ASSERT_EQ(engine.Wait(ov.hEvent, 1000), WAIT_OBJECT_0);
  DWORD done = 0;
  EXPECT_TRUE(engine.GetResult(m_channel, &ov, &done));
  EXPECT_EQ(done, 3u);
  EXPECT_EQ(PeerReceives(), "AT\r");
}

// A peer that goes away ends a waiting read at once, and a write to it
// fails instead of killing the process with SIGPIPE.
TEST_F(SocketTransfers, PeerGoneFailsReadsAndWritesAtOnce) {
  std::thread peer([this] {
    std::this_thread::sleep_for(50ms);
    ClosePeer();
  });
  const auto t0 = std::chrono::steady_clock::now();
  engine.StartRead(m_channel, buf, 1, &ov);
  ASSERT_EQ(engine.Wait(ov.hEvent, 5000), WAIT_OBJECT_0);
  peer.join();
  EXPECT_LT(MsSince(t0), 2000);
  DWORD done = 99;
  EXPECT_FALSE(engine.GetResult(m_channel, &ov, &done));
  EXPECT_EQ(done, 0u);

  // The manual event stays signalled after the read; without the reset, the wait below would
  // return on that old signal.
  engine.ResetSignal(ov.hEvent);
  engine.StartWrite(m_channel, "AT\r", 3, &ov);
  ASSERT_EQ(engine.Wait(ov.hEvent, 1000), WAIT_OBJECT_0);
  EXPECT_FALSE(engine.GetResult(m_channel, &ov, &done));
}

TEST_F(SocketTransfers, TimedOutReadLeavesLateBytesForTheNext) {
  engine.StartRead(m_channel, buf, 1, &ov);
  // WAIT_TIMEOUT ends only the waiting. The read goes on, so ov and buf must not be used again
  // until CancelAndWait has returned.
  ASSERT_EQ(engine.Wait(ov.hEvent, 60), WAIT_TIMEOUT);
  DWORD done = 99;
  EXPECT_FALSE(engine.GetResult(m_channel, &ov, &done)) << "still pending";
  engine.CancelAndWait(m_channel, &ov);
  EXPECT_EQ(engine.Wait(ov.hEvent, 0), WAIT_OBJECT_0);
  EXPECT_FALSE(engine.GetResult(m_channel, &ov, &done));

  PeerSends("K");
  engine.ResetSignal(ov.hEvent);
  engine.StartRead(m_channel, buf, 1, &ov);
  ASSERT_EQ(engine.Wait(ov.hEvent, 1000), WAIT_OBJECT_0);
  EXPECT_TRUE(engine.GetResult(m_channel, &ov, &done));
  EXPECT_EQ(buf[0], 'K');
}

TEST_F(SocketTransfers, TransfersThatCannotStartFailAtOnce) {
  OVERLAPPED second{};
  second.hEvent = engine.CreateManualEvent();
  engine.StartRead(m_channel, buf, 1, &ov);
  engine.StartRead(m_channel, buf + 1, 1, &second);  // one read at a time
  // A refused start is reported through the event and GetResult, just like a transfer that fails
  // later, so the caller needs one path only. The zero wait shows that the event is signalled
  // already.
  EXPECT_EQ(engine.Wait(second.hEvent, 0), WAIT_OBJECT_0);
  EXPECT_FALSE(engine.GetResult(m_channel, &second, nullptr));

  OVERLAPPED elsewhere{};
  elsewhere.hEvent = engine.CreateManualEvent();
  engine.StartWrite(reinterpret_cast<HANDLE>(0x12345), "x", 1, &elsewhere);
  EXPECT_EQ(engine.Wait(elsewhere.hEvent, 0), WAIT_OBJECT_0);
  EXPECT_FALSE(engine.GetResult(reinterpret_cast<HANDLE>(0x12345), &elsewhere, nullptr));

  // Removing the channel fails what was pending on it and hands it back.
  auto channel = engine.RemoveChannel(m_channel);
  ASSERT_NE(channel, nullptr);
  EXPECT_EQ(engine.Wait(ov.hEvent, 0), WAIT_OBJECT_0);
  EXPECT_EQ(engine.RemoveChannel(m_channel), nullptr);
  EXPECT_FALSE(engine.SetTimeouts(m_channel, COMMTIMEOUTS{}));
  CloseSocket(channel->Fd());
  m_channel = INVALID_HANDLE_VALUE;
  EXPECT_EQ(engine.Wait(reinterpret_cast<HANDLE>(0x12345), 0), WAIT_FAILED);
  EXPECT_TRUE(engine.CloseEvent(second.hEvent));
  EXPECT_FALSE(engine.CloseEvent(second.hEvent));
}

// A channel that frames its bytes: each data byte comes as '%' and the byte,
// and a lone marker sequence "%!" carries none. The engine counts only what
// the channel hands over.
class CPercentChannel : public FdChannel {
 public:
  using FdChannel::FdChannel;
  ssize_t ReadSome(void* data, std::size_t count) override {
    // The raw bytes go into a buffer of their own, because count limits the payload and each
    // payload byte takes two on the wire.
    char raw[64];
    const ssize_t n = FdChannel::ReadSome(raw, sizeof raw);
    if (n <= 0) return n;
    m_pending.append(raw, static_cast<std::size_t>(n));
    std::size_t out = 0;
    std::size_t i = 0;
    // Steps by whole pairs, so a '%' without its second byte stays for the next read. "%!%O%!%K%"
    // gives O and K, with i ending at 8 and the last '%' kept.
    for (; i + 1 < m_pending.size() && out < count; i += 2)
      if (m_pending[i + 1] != '!') static_cast<char*>(data)[out++] = m_pending[i + 1];
    m_pending.erase(0, i);
    // Only markers or half a pair came. EAGAIN says that nothing is ready yet; a return of 0 would
    // read as the end of the stream.
    if (out == 0) {
      errno = EAGAIN;
      return -1;
    }
    return static_cast<ssize_t>(out);
  }

 private:
  // Wire bytes not yet decoded. It begins at the start of a pair, because only whole pairs are
  // erased.
  std::string m_pending;
};

TEST(FramingChannel, EngineGetsThePayloadOnly) {
  NativeFd fds[2];
  ASSERT_TRUE(MakeSocketPair(fds));
  FdTransfers engine;
  const HANDLE ch = engine.AddChannel(std::make_unique<CPercentChannel>(fds[0]));
  COMMTIMEOUTS t{};
  // Three bytes are asked for and only two come, so this limit is what ends the read, with success
  // and a short count.
  t.ReadTotalTimeoutConstant = 150;
  engine.SetTimeouts(ch, t);
  OVERLAPPED ov{};
  ov.hEvent = engine.CreateManualEvent();
  const std::string wire = "%!%O%!%K%";  // the last marker is cut off
  ASSERT_EQ(send(fds[1], wire.data(), static_cast<int>(wire.size()), 0),
            static_cast<int>(wire.size()));

  char buf[8] = {};
  engine.StartRead(ch, buf, 3, &ov);
  ASSERT_EQ(engine.Wait(ov.hEvent, 2000), WAIT_OBJECT_0);
  DWORD done = 0;
  EXPECT_TRUE(engine.GetResult(ch, &ov, &done)) << "the total time-out completes it";
  EXPECT_EQ(std::string(buf, done), "OK");

  CloseSocket(engine.RemoveChannel(ch)->Fd());
  CloseSocket(fds[1]);
}

#ifndef _WIN32
TEST(CancelFd, EndsWaitsAndPausesAtOnce) {
  int cancel[2];
  ASSERT_EQ(pipe2(cancel, O_CLOEXEC | O_NONBLOCK), 0);
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds), 0);
  FdTransfers engine;
  engine.SetCancelFd(cancel[0]);
  const HANDLE ch = engine.AddChannel(std::make_unique<SocketChannel>(fds[0]));
  OVERLAPPED ov{};
  ov.hEvent = engine.CreateManualEvent();
  EXPECT_FALSE(engine.CancelRequested());

  std::thread signal([&] {
    std::this_thread::sleep_for(50ms);
    (void)!write(cancel[1], "x", 1);
  });
  const auto t0 = std::chrono::steady_clock::now();
  char byte = 0;
  // No time-outs are set and nobody writes to fds[1], so only the cancel byte can end this read.
  engine.StartRead(ch, &byte, 1, &ov);
  // The cancel fails the read, which signals its event: hence WAIT_OBJECT_0 here and a false
  // result below.
  ASSERT_EQ(engine.Wait(ov.hEvent, 10000), WAIT_OBJECT_0);
  signal.join();
  EXPECT_LT(MsSince(t0), 3000);
  EXPECT_FALSE(engine.GetResult(ch, &ov, nullptr));
  // Nothing in the test drains the pipe, so the cancel stays in force for the pause and the wait
  // that follow.
  EXPECT_TRUE(engine.CancelRequested());

  const auto t1 = std::chrono::steady_clock::now();
  engine.Pause(10000);
  OVERLAPPED idle{};
  idle.hEvent = engine.CreateManualEvent();
  // With no transfer to fail, a cancelled wait returns the same code as one that ran out; only the
  // elapsed time shows that it ended early.
  EXPECT_EQ(engine.Wait(idle.hEvent, 10000), WAIT_TIMEOUT);
  EXPECT_LT(MsSince(t1), 1000);

  close(engine.RemoveChannel(ch)->Fd());
  for (int fd : {fds[1], cancel[0], cancel[1]}) close(fd);
}
#endif

}  // namespace
