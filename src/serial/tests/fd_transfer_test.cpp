// The transfer engine on descriptors that are not ttys: a stream socket
// pair (the far end played by the test), a channel that frames its bytes,
// and the cancel pipe. Real time, short bounds.
#include "serial/fd_transfer.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;
using velmo::serial::FdChannel;
using velmo::serial::FdTransfers;
using velmo::serial::SocketChannel;

// Exercises FdTransfers, which runs reads and writes on descriptors in the Win32 overlapped
// manner. A channel added to the engine yields a handle; a transfer is started with an OVERLAPPED
// that carries an event, the test waits on that event, then asks for the result. An event stays
// signalled until it is reset, so reusing one needs ResetSignal first. Removing a channel hands it
// back, and the test closes its descriptor. Elapsed times come from the steady clock and are
// checked against loose bounds, because threads play the far end in real time.
long long MsSince(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now() - t0)
      .count();
}

class SocketTransfers : public ::testing::Test {
 protected:
  void SetUp() override {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds), 0);
    m_ours = fds[0];
    m_peer = fds[1];
    m_channel = engine.AddChannel(std::make_unique<SocketChannel>(m_ours));
    ASSERT_NE(m_channel, INVALID_HANDLE_VALUE);
    ov.hEvent = engine.CreateManualEvent();
  }
  void TearDown() override {
    // RemoveChannel returns null if the test has already taken the channel out, so the descriptor
    // is not closed twice.
    if (auto channel = engine.RemoveChannel(m_channel)) close(channel->Fd());
    if (m_peer >= 0) close(m_peer);
  }

  // A failed ASSERT leaves this helper only; the test that called it goes on.
  void PeerSends(const std::string& bytes) {
    ASSERT_EQ(send(m_peer, bytes.data(), bytes.size(), 0),
              static_cast<ssize_t>(bytes.size()));
  }
  // Does not wait: an empty string stands for nothing arrived, a closed end and an error alike.
  std::string PeerReceives() {
    char buf[256];
    const ssize_t n = recv(m_peer, buf, sizeof buf, MSG_DONTWAIT);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
  }
  void ClosePeer() {
    close(m_peer);
    // Marks it closed for TearDown; a second close could hit an unrelated descriptor that had been
    // given the same number.
    m_peer = -1;
  }

  FdTransfers engine;
  HANDLE m_channel = INVALID_HANDLE_VALUE;
  OVERLAPPED ov{};
  char buf[32] = {};

 private:
  int m_ours = -1;
  int m_peer = -1;
};

TEST_F(SocketTransfers, ReadEndsAfterTheIntervalWithTheBytesSoFar) {
  COMMTIMEOUTS t{};
  // Longer than the 30 ms gap between the two sends. The total time-outs stay 0, so silence is
  // what ends the read.
  t.ReadIntervalTimeout = 80;
  ASSERT_TRUE(engine.SetTimeouts(m_channel, t));
  std::thread peer([this] {
    PeerSends("OK");
    std::this_thread::sleep_for(30ms);
    PeerSends("\r\n");  // within the interval: the same read
  });
  const auto t0 = std::chrono::steady_clock::now();
  // Asks for 32 bytes while 4 will come, so the read cannot complete by filling its buffer.
  engine.StartRead(m_channel, buf, sizeof buf, &ov);
  ASSERT_EQ(engine.Wait(ov.hEvent, 3000), WAIT_OBJECT_0);
  peer.join();
  // The second send at about 30 ms restarts the interval, so the read ends near 30 + 80 = 110 ms.
  // Without the restart it would end near 80; the bound of 100 tells the two apart.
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
    // Gives the read time to be waiting before the peer closes.
    std::this_thread::sleep_for(50ms);
    ClosePeer();
  });
  const auto t0 = std::chrono::steady_clock::now();
  engine.StartRead(m_channel, buf, 1, &ov);
  ASSERT_EQ(engine.Wait(ov.hEvent, 5000), WAIT_OBJECT_0);
  peer.join();
  // Well below the 5000 ms the wait allows, so a read that merely ran out of time would not pass.
  EXPECT_LT(MsSince(t0), 2000);
  // A value no one-byte read can yield, to show that a failed result sets the count to 0.
  DWORD done = 99;
  EXPECT_FALSE(engine.GetResult(m_channel, &ov, &done));
  EXPECT_EQ(done, 0u);

  // The failed read left the event signalled; without this the next wait would return before the
  // write had finished.
  engine.ResetSignal(ov.hEvent);
  engine.StartWrite(m_channel, "AT\r", 3, &ov);
  ASSERT_EQ(engine.Wait(ov.hEvent, 1000), WAIT_OBJECT_0);
  EXPECT_FALSE(engine.GetResult(m_channel, &ov, &done));
}

TEST_F(SocketTransfers, TimedOutReadLeavesLateBytesForTheNext) {
  engine.StartRead(m_channel, buf, 1, &ov);
  // Running out of time in Wait does not end the read: it stays pending and still owns buf and ov.
  ASSERT_EQ(engine.Wait(ov.hEvent, 60), WAIT_TIMEOUT);
  DWORD done = 99;
  EXPECT_FALSE(engine.GetResult(m_channel, &ov, &done)) << "still pending";
  // Ends the pending read and signals its event. After this, buf and ov can be used again, and the
  // byte sent later goes to the new read.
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
  EXPECT_EQ(engine.Wait(second.hEvent, 0), WAIT_OBJECT_0);
  EXPECT_FALSE(engine.GetResult(m_channel, &second, nullptr));

  OVERLAPPED elsewhere{};
  elsewhere.hEvent = engine.CreateManualEvent();
  // A handle the engine did not give out. StartWrite is not checked for a return value here; the
  // failure arrives through the event and GetResult, as for a transfer that did start.
  engine.StartWrite(reinterpret_cast<HANDLE>(0x12345), "x", 1, &elsewhere);
  EXPECT_EQ(engine.Wait(elsewhere.hEvent, 0), WAIT_OBJECT_0);
  EXPECT_FALSE(engine.GetResult(reinterpret_cast<HANDLE>(0x12345), &elsewhere, nullptr));

  // Removing the channel fails what was pending on it and hands it back.
  auto channel = engine.RemoveChannel(m_channel);
  ASSERT_NE(channel, nullptr);
  EXPECT_EQ(engine.Wait(ov.hEvent, 0), WAIT_OBJECT_0);
  EXPECT_EQ(engine.RemoveChannel(m_channel), nullptr);
  EXPECT_FALSE(engine.SetTimeouts(m_channel, COMMTIMEOUTS{}));
  close(channel->Fd());
  // Keeps TearDown from asking for a channel that is already gone.
  m_channel = INVALID_HANDLE_VALUE;
  // An unknown event is an error, not a time-out, even when the wait is 0.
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
  // Collects raw bytes, then hands over the payload of complete pairs. From "%!%O%!%K%" with count
  // 3 it skips the pair at 0, takes O at 2, skips 4, takes K at 6 and stops at 8, where the second
  // half is absent. It returns 2 and keeps the last "%".
  ssize_t ReadSome(void* data, std::size_t count) override {
    char raw[64];
    const ssize_t n = FdChannel::ReadSome(raw, sizeof raw);
    if (n <= 0) return n;
    m_pending.append(raw, static_cast<std::size_t>(n));
    std::size_t out = 0;
    std::size_t i = 0;
    // Needs both halves of a pair and room in the caller's buffer before it takes a step.
    for (; i + 1 < m_pending.size() && out < count; i += 2)
      if (m_pending[i + 1] != '!') static_cast<char*>(data)[out++] = m_pending[i + 1];
    m_pending.erase(0, i);
    if (out == 0) {
      // Bytes came but none were payload. Returning 0 would read as end of stream, so this reports
      // "nothing yet" as a non-blocking read does.
      errno = EAGAIN;
      return -1;
    }
    return static_cast<ssize_t>(out);
  }

 private:
  // Raw bytes carried over between calls, such as a marker whose byte has not come yet.
  std::string m_pending;
};

TEST(FramingChannel, EngineGetsThePayloadOnly) {
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds), 0);
  FdTransfers engine;
  const HANDLE ch = engine.AddChannel(std::make_unique<CPercentChannel>(fds[0]));
  COMMTIMEOUTS t{};
  t.ReadTotalTimeoutConstant = 150;
  engine.SetTimeouts(ch, t);
  OVERLAPPED ov{};
  ov.hEvent = engine.CreateManualEvent();
  const std::string wire = "%!%O%!%K%";  // the last marker is cut off
  ASSERT_EQ(write(fds[1], wire.data(), wire.size()), static_cast<ssize_t>(wire.size()));

  char buf[8] = {};
  // Asks for 3 payload bytes where the wire holds 2, so it is the 150 ms total time-out that
  // completes the read, successfully and with a count of 2. Counting raw bytes would have filled
  // it too early.
  engine.StartRead(ch, buf, 3, &ov);
  ASSERT_EQ(engine.Wait(ov.hEvent, 2000), WAIT_OBJECT_0);
  DWORD done = 0;
  EXPECT_TRUE(engine.GetResult(ch, &ov, &done)) << "the total time-out completes it";
  EXPECT_EQ(std::string(buf, done), "OK");

  close(engine.RemoveChannel(ch)->Fd());
  close(fds[1]);
}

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
  engine.StartRead(ch, &byte, 1, &ov);
  // Cancelling completes the pending read, so the wait reports the event and not a time-out; the
  // failure shows in GetResult.
  ASSERT_EQ(engine.Wait(ov.hEvent, 10000), WAIT_OBJECT_0);
  signal.join();
  EXPECT_LT(MsSince(t0), 3000);
  EXPECT_FALSE(engine.GetResult(ch, &ov, nullptr));
  EXPECT_TRUE(engine.CancelRequested());

  const auto t1 = std::chrono::steady_clock::now();
  // The cancel request stays in force, so this pause and the wait below, 10 seconds each, must
  // together end within one second.
  engine.Pause(10000);
  OVERLAPPED idle{};
  idle.hEvent = engine.CreateManualEvent();
  // Nothing signals this event, so a wait cut short by the cancel reports WAIT_TIMEOUT.
  EXPECT_EQ(engine.Wait(idle.hEvent, 10000), WAIT_TIMEOUT);
  EXPECT_LT(MsSince(t1), 1000);

  close(engine.RemoveChannel(ch)->Fd());
  for (int fd : {fds[1], cancel[0], cancel[1]}) close(fd);
}

}  // namespace
