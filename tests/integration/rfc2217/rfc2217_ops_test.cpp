// The network serial operations in real time against our own RFC 2217
// server (rfc2217_server.py, a child process each test starts and stops):
// bytes both ways, rate changes on one connection, and every way a server
// can fail, each ending within its bound with its cause.
#include "serial/rfc2217_serial_ops.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "serial/com_port.h"
#include "serial/port_texts.h"

namespace velmo::serial {
namespace {

using Clock = std::chrono::steady_clock;

// Measures on the steady clock, so a change of the system time cannot upset a bound. The cast
// drops fractions: 999.9 ms counts as 999.
long MsSince(Clock::time_point start) {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// The server as a child process; stopped (SIGTERM, then reaped) by the
// destructor whatever the test did.
class ServerProcess {
 public:
  // Returns once the child has announced its port or closed its output without doing so. A
  // constructor has no result to give, so a failed start shows as Port() being 0; after an early
  // return m_pid is still -1 and the destructor has no process to stop.
  explicit ServerProcess(std::vector<std::string> args) {
    // The pid keeps test processes running side by side apart, the counter the servers within one
    // process, such as the two in the IPv6 test.
    m_log = testing::TempDir() + "rfc2217_server_" + std::to_string(::getpid()) + "_" +
            std::to_string(++s_count) + ".log";
    // A file left by an earlier process with the same pid would otherwise add its lines to what
    // Events counts.
    std::remove(m_log.c_str());
    int out[2];
    if (::pipe(out) != 0) return;
    // execv does not search PATH, so the first entry must be a path to the interpreter. The test's
    // own arguments go after these fixed ones.
    std::vector<std::string> argv = {VELMO_PYTHON, VELMO_RFC2217_SERVER, "--log", m_log,
                                     "--exit-on-stdin-eof"};
    argv.insert(argv.end(), args.begin(), args.end());
    int in[2];
    if (::pipe(in) != 0) return;
    // The child makes the pipes its stdin and stdout. If exec fails it leaves by _exit, so that
    // the copied test process runs no exit handlers and flushes no buffers a second time; its end
    // of the pipe then closes and the parent's read below ends.
    m_pid = ::fork();
    if (m_pid == 0) {
      ::dup2(out[1], 1);
      ::dup2(in[0], 0);
      ::close(out[0]);
      ::close(in[1]);
      // execv wants a null-terminated array of mutable pointers. They point into argv's strings,
      // which therefore must not change between here and the call.
      std::vector<char*> c;
      for (auto& a : argv) c.push_back(&a[0]);
      c.push_back(nullptr);
      ::execv(c[0], c.data());
      ::_exit(127);
    }
    ::close(out[1]);
    ::close(in[0]);
    // Kept open for the life of this object. Should the test process die without running the
    // destructor, the kernel closes this end and the server sees end of file on its stdin.
    m_stdin = in[1];
    // "PORT n" once it listens.
    std::string line;
    // Reads up to the newline or end of file. End of file can only arrive because the parent
    // closed its own copy of the write end above; otherwise a child that died early would leave
    // this loop waiting for good.
    char ch;
    while (::read(out[0], &ch, 1) == 1 && ch != '\n') line += ch;
    ::close(out[0]);
    // "PORT 40123" gives 40123, the text after the five characters of the prefix. Any other line
    // leaves the port 0.
    if (line.rfind("PORT ", 0) == 0) m_port = std::atoi(line.c_str() + 5);
  }
  ~ServerProcess() {
    // The check matters: after a failed fork m_pid is -1, and kill with -1 signals every process
    // the user may signal.
    if (m_pid > 0) {
      ::kill(m_pid, SIGTERM);
      ::waitpid(m_pid, nullptr, 0);
    }
    if (m_stdin >= 0) ::close(m_stdin);
    // Only after the child is reaped, so it can no longer write to the log.
    std::remove(m_log.c_str());
  }
  int Port() const { return m_port; }
  std::string Url(const std::string& options = "") const {
    return "rfc2217://127.0.0.1:" + std::to_string(m_port) + options;
  }
  // The log's lines of one event, as written.
  std::vector<std::string> Events(const std::string& event) const {
    std::ifstream in(m_log);
    std::vector<std::string> found;
    // Reads the file afresh at each call, while the server may still be running, so the result
    // holds what was logged up to now. The match is on the text, with one space after the colon
    // and the closing quote included, so "rate" does not find an event whose name merely starts
    // that way. A log that cannot be opened gives an empty list, just like an event that never
    // happened.
    for (std::string line; std::getline(in, line);)
      if (line.find("\"event\": \"" + event + "\"") != std::string::npos) found.push_back(line);
    return found;
  }

 private:
  static inline int s_count = 0;
  pid_t m_pid = -1;
  int m_stdin = -1;
  int m_port = 0;
  std::string m_log;
};

std::unique_ptr<Rfc2217SerialOps> OpsFor(const std::string& url) {
  Address address;
  std::string error;
  // EXPECT and not ASSERT, because ASSERT returns without a value and so cannot stand in a
  // function that returns one. Callers keep the result in a variable declared before their
  // CComPort, so the port is destroyed first.
  EXPECT_TRUE(ParseUrl(url, &address, &error)) << error;
  return std::make_unique<Rfc2217SerialOps>(url, address);
}

// A TCP port on 127.0.0.1 where nothing listens (bound once, then freed).
int FreePort() {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  // The port stays 0 from the zeroed struct, which lets the kernel choose a free one at bind;
  // getsockname then tells which.
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t n = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
  ::close(s);
  return ntohs(a.sin_port);
}

TEST(Rfc2217Ops, EveryByteValueGoesBothWaysBinaryOrNot) {
  for (bool nvt : {false, true}) {
    SCOPED_TRACE(nvt ? "binary refused" : "binary");
    std::vector<std::string> args = {"--loopback"};
    if (nvt) args.push_back("--refuse-binary");
    ServerProcess server(args);
    ASSERT_NE(server.Port(), 0);
    auto ops = OpsFor(server.Url());
    CComPort port(1, 57600, *ops);
    ASSERT_TRUE(port.Open()) << port.m_strError << " / " << ops->FailureText();

    std::string sent;
    for (int i = 0; i < 256; ++i) sent.push_back(static_cast<char>(i));
    // The length is given because the literal holds a NUL, where the string would otherwise end.
    // These are the sequences telnet treats specially: CR LF, CR CR, CR before NUL, a doubled
    // 0xFF, and a final CR that must arrive though no byte follows it. With the 256 values before
    // them, 264 bytes go out.
    sent += std::string("\r\n\r\r\0\xff\xff\r", 8);
    ASSERT_TRUE(port.WriteTimed(port.m_hPort, sent.data(), static_cast<DWORD>(sent.size()),
                                port.m_ov, 2000));
    std::string got(sent.size(), '\0');
    ASSERT_TRUE(port.ReadTimed(port.m_hPort, &got[0], static_cast<DWORD>(got.size()), port.m_ov,
                               3000));
    EXPECT_EQ(got, sent);
    // The round trip alone would also succeed if both ends made the same mistake in the encoding,
    // so the server's own check of the stream counts too.
    EXPECT_TRUE(server.Events("nvt_violation").empty());
  }
}

TEST(Rfc2217Ops, TheRunsClosesAndReopensAreRateChangesOnOneConnection) {
  ServerProcess server({"--modem-rate", "57600", "--extra-rate-bytes", "2"});
  auto ops = OpsFor(server.Url());
  CComPort port(1, 9600, *ops);
  ASSERT_TRUE(port.Open()) << ops->FailureText();
  // The server's modem is at 57600 and the port at 9600, so this command gets no OK.
  EXPECT_FALSE(port.ExecCommand("AT", 300, 1)) << "the modem is deaf at another rate";
  port.Close();
  // The new rate takes effect at the next Open, hence the order of close, set, open.
  port.m_nBaudRate = 57600;
  ASSERT_TRUE(port.Open()) << ops->FailureText();
  EXPECT_TRUE(port.ExecCommand("AT", 300, 1));
  // This moves the modem itself to 9600, so the port has to follow before the next command can be
  // answered.
  EXPECT_TRUE(port.ExecCommand("AT+IPR=9600", 1000, 1));
  port.Close();
  port.m_nBaudRate = 9600;
  ASSERT_TRUE(port.Open()) << ops->FailureText();
  EXPECT_TRUE(port.ExecCommand("ATE0", 1000, 1));
  EXPECT_EQ(ops->Signature(), "velmo test server");

  EXPECT_EQ(server.Events("connect").size(), 1u);
  const auto rates = server.Events("rate");
  ASSERT_EQ(rates.size(), 3u);
  EXPECT_NE(rates[0].find("\"asked\": 9600"), std::string::npos);
  EXPECT_NE(rates[1].find("\"asked\": 57600"), std::string::npos);
  EXPECT_NE(rates[2].find("\"asked\": 9600"), std::string::npos);
  // Three opens that each set both lines would have logged six.
  EXPECT_EQ(server.Events("control").size(), 2u) << "DTR and RTS once, not at every open";
  EXPECT_FALSE(server.Events("purge").empty());
}

TEST(Rfc2217Ops, HostsByNameAndByIpv6Address) {
  // "localhost" may come first as ::1, where nothing listens: the next
  // address is tried within the same bound.
  ServerProcess v4({});
  ServerProcess v6({"--host", "::1"});
  // The IPv6 address stands in brackets so that its colons are not taken for the one before the
  // port.
  for (const std::string& url : {"rfc2217://localhost:" + std::to_string(v4.Port()),
                                 "rfc2217://[::1]:" + std::to_string(v6.Port())}) {
    SCOPED_TRACE(url);
    auto ops = OpsFor(url);
    CComPort port(1, 9600, *ops);
    ASSERT_TRUE(port.Open()) << ops->FailureText();
    EXPECT_TRUE(port.ExecCommand("AT", 300, 1));
  }
}

TEST(Rfc2217Ops, UnansweredControlAndPurgeCostNothing) {
  ServerProcess server({"--modem-rate", "9600", "--no-control-reply", "--no-purge-reply"});
  auto ops = OpsFor(server.Url());
  CComPort port(1, 9600, *ops);
  const auto start = Clock::now();
  ASSERT_TRUE(port.Open()) << ops->FailureText();
  EXPECT_LT(MsSince(start), 1000);
  EXPECT_TRUE(port.ExecCommand("AT", 300, 1));
  port.Purge(TRUE, TRUE);
  char line[256];
  ASSERT_TRUE(port.SendCommand("ATS0?", 1000));
  EXPECT_NE(port.ReadResponse(line, 1000), 0u);
  EXPECT_STREQ(line, "000");
  // Counted from before the open, so this bounds all the steps together; waiting out the missing
  // replies would show here.
  EXPECT_LT(MsSince(start), 2000);
}

TEST(Rfc2217Ops, ABannerAndTheModemsFFBytesAreNotTakenForAnswers) {
  // The banner contains a line "OK", which would pass for the modem's answer to AT if it reached
  // the reader.
  ServerProcess server({"--modem-rate", "9600", "--banner", "\r\nOK\r\nser2net port", "--ff-noise"});
  auto ops = OpsFor(server.Url());
  CComPort port(1, 9600, *ops);
  ASSERT_TRUE(port.Open()) << ops->FailureText();
  // Nothing is there to read: the banner came before the line was set.
  COMMTIMEOUTS immediate{0xFFFFFFFFu, 0, 0, 0, 0};
  ASSERT_TRUE(ops->SetTimeouts(port.m_hPort, &immediate));
  // Gives stray bytes time to arrive, so that an empty read means none were passed on and not that
  // it came too early.
  ops->Pause(200);
  unsigned char byte;
  // A value the read cannot give for a one-byte buffer, so the 0 checked below must have been
  // written by GetResult.
  DWORD n = 99;
  // Reset before the read starts, so that the wait sees this read's completion and not an earlier
  // signal.
  ops->ResetSignal(port.m_ov.hEvent);
  ops->StartRead(port.m_hPort, &byte, 1, &port.m_ov);
  ASSERT_EQ(ops->Wait(port.m_ov.hEvent, 100), WAIT_OBJECT_0);
  ops->GetResult(port.m_hPort, &port.m_ov, &n);
  EXPECT_EQ(n, 0u);
  // With the immediate timeouts still set, the reads of ExecCommand would return before the modem
  // had answered.
  COMMTIMEOUTS normal{CComPort::kReadIntervalTimeoutMs, 0, 0, 0, 0};
  ASSERT_TRUE(ops->SetTimeouts(port.m_hPort, &normal));
  EXPECT_TRUE(port.ExecCommand("AT", 300, 1));
}

TEST(Rfc2217Ops, FailuresEndWithinTheirBoundsAndSayWhy) {
  const int nowhere = FreePort();
  const struct {
    const char* what;
    std::vector<std::string> server;  // empty: no server at all
    const char* options;
    NetworkFailure failure;
    // Tells which step failed: kOpen for connecting and negotiating, kWriteDcb for setting the
    // rate.
    const char* text;        // the run's open text
    const char* says;        // in the cause line
    // The lower bound shows that a timeout was really waited for, with 50 ms of slack: 350 for 0.4
    // s, 450 for 0.5 s. It is 0 where the failure should come at once.
    long min_ms, max_ms;
  } cases[] = {
      {"nothing listens", {}, "", NetworkFailure::kRefused, kOpen,
       "(connection refused)", 0, 1000},
      {"no COM-PORT-OPTION", {"--refuse-comport"}, "", NetworkFailure::kNotRfc2217,
       kOpen, "refused the COM-PORT-OPTION (RFC 2217), so it cannot set the line rate; "
       "on ser2net, give the port an accepter of telnet(rfc2217),tcp,", 0, 1000},
      {"accepts and says nothing", {"--silent"}, "?timeout=0.4", NetworkFailure::kNotRfc2217,
       kOpen, "answered no telnet negotiation within 0.4 s: it speaks no RFC 2217",
       350, 1500},
      {"a plain TCP port that echoes", {"--raw-echo"}, "", NetworkFailure::kNotRfc2217,
       kOpen, "sent back the telnet negotiation the tool sent: it is a plain TCP port with a "
       "modem behind it that echoes, and speaks no RFC 2217 (on ser2net, give the port an "
       "accepter of telnet(rfc2217),tcp,", 0, 1000},
      {"another client on it", {"--busy"}, "", NetworkFailure::kClosed, kOpen,
       "closed the connection at once; another client may be using the port", 0, 1000},
      // A server's own word on why it closes is its first line, escaped.
      {"a device the server cannot open",
       {"--banner", "Device open failure: No such file\x1b[2J\r\nsecond line", "--drop-at",
        "negotiation"},
       "", NetworkFailure::kClosedSaying, kOpen,
       "closed the connection at once, saying \"Device open failure: No such file[1B][2J\"",
       0, 1000},
      {"dropped at once", {"--drop-at", "accept"}, "", NetworkFailure::kClosed, kOpen,
       "closed the connection", 0, 1000},
      {"dropped in the negotiation", {"--drop-at", "negotiation"}, "", NetworkFailure::kClosed,
       kOpen, "closed the connection", 0, 1000},
      {"dropped at the rate", {"--drop-at", "rate:1"}, "", NetworkFailure::kClosed,
       kWriteDcb, "closed the connection", 0, 1000},
      {"no reply to the rate", {"--no-rate-reply-from", "1"}, "?timeout=0.5",
       NetworkFailure::kRateNotConfirmed, kWriteDcb,
       "did not confirm the line rate 57600 within 0.5 s", 450, 1500},
      {"rate refused", {"--refuse-rate", "57600"}, "", NetworkFailure::kRateRefused,
       kWriteDcb, "refused the line rate 57600 (it set 9600)", 0, 1000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Stays null for the case with no server. Declared before ops and port, it is destroyed after
    // them.
    std::unique_ptr<ServerProcess> server;
    std::string url = "rfc2217://127.0.0.1:" + std::to_string(nowhere) + c.options;
    if (!c.server.empty()) {
      server = std::make_unique<ServerProcess>(c.server);
      url = server->Url(c.options);
    }
    auto ops = OpsFor(url);
    CComPort port(1, 57600, *ops);
    const auto start = Clock::now();
    EXPECT_FALSE(port.Open());
    const long ms = MsSince(start);
    EXPECT_GE(ms, c.min_ms);
    EXPECT_LE(ms, c.max_ms);
    EXPECT_EQ(port.m_strError, c.text);
    EXPECT_EQ(ops->Failure(), c.failure);
    // rfind with position 0 looks only at the start, so this demands that the cause line begin
    // with the URL as given, options included.
    EXPECT_EQ(ops->FailureText().rfind(url + ": ", 0), 0u) << ops->FailureText();
    EXPECT_NE(ops->FailureText().find(c.says), std::string::npos) << ops->FailureText();
    // Where the session is over, trying again says the same at once.
    if (!ops->Connected()) {
      const auto again = Clock::now();
      EXPECT_FALSE(port.Open());
      // Well below the 0.4 s timeout of the silent server, so a second full wait would fail here.
      EXPECT_LE(MsSince(again), 100);
      EXPECT_EQ(ops->Failure(), c.failure);
    }
  }
}

TEST(Rfc2217Ops, ARefusedRateLeavesTheSessionUsable) {
  ServerProcess server({"--refuse-rate", "57600"});
  auto ops = OpsFor(server.Url());
  CComPort port(1, 57600, *ops);
  EXPECT_FALSE(port.Open());
  EXPECT_EQ(ops->Failure(), NetworkFailure::kRateRefused);
  // The same ops object is used again: the successful open must also clear the failure of the
  // first one.
  port.m_nBaudRate = 9600;
  EXPECT_TRUE(port.Open()) << ops->FailureText();
  EXPECT_EQ(ops->Failure(), NetworkFailure::kNone);
  EXPECT_TRUE(ops->FailureText().empty());
}

TEST(Rfc2217Ops, AConnectionThatNobodyAcceptsIsNoAnswerAfterFiveSeconds) {
  // A listener whose queue is full drops further connection requests, as a
  // firewall does: connecting gets no answer at all.
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(listener, 0), 0);
  socklen_t n = sizeof a;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &n);
  std::vector<int> fillers;
  // With a backlog of 0 Linux queues one finished connection, so four requests are more than
  // enough to fill it. The sockets are non-blocking because the connects that get no answer would
  // otherwise hold up the test itself.
  for (int i = 0; i < 4; ++i) {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    fillers.push_back(s);
  }
  // Lets the first handshake finish, so that the queue is full before the port tries.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  auto ops = OpsFor("rfc2217://127.0.0.1:" + std::to_string(ntohs(a.sin_port)));
  CComPort port(1, 9600, *ops);
  const auto start = Clock::now();
  EXPECT_FALSE(port.Open());
  // Taken before the sockets are closed, so the cleanup is not part of the measured time.
  const long ms = MsSince(start);
  for (int s : fillers) ::close(s);
  ::close(listener);
  EXPECT_EQ(ops->Failure(), NetworkFailure::kNoAnswer) << ops->FailureText();
  EXPECT_NE(ops->FailureText().find("did not answer within 5 s"), std::string::npos);
  EXPECT_GE(ms, 4900);
  EXPECT_LE(ms, 6500);
}

TEST(Rfc2217Ops, ADroppedConnectionFailsTheWaitingReadAtOnce) {
  ServerProcess server({"--drop-at", "cmd:ATE0"});
  auto ops = OpsFor(server.Url());
  CComPort port(1, 9600, *ops);
  ASSERT_TRUE(port.Open());
  ASSERT_TRUE(port.ExecCommand("AT", 300, 1));
  // Sending succeeds, since the server drops the connection only on receiving this command.
  ASSERT_TRUE(port.SendCommand("ATE0", 1000));
  const auto start = Clock::now();
  EXPECT_EQ(port.ReadResponse(nullptr, 5000), 0u);
  // The read was allowed 5000 ms, so ending within 500 shows that the drop ended it and not its
  // timeout.
  EXPECT_LT(MsSince(start), 500);
  EXPECT_EQ(ops->Failure(), NetworkFailure::kClosed);
  EXPECT_FALSE(port.SendCommand("AT", 1000));
  port.Close();
  EXPECT_FALSE(port.Open());
  // The wording differs from a server that closes "at once": here the session had already been in
  // use.
  EXPECT_NE(ops->FailureText().find("closed the connection during the run"), std::string::npos)
      << ops->FailureText();
}

TEST(Rfc2217Ops, TheCancelDescriptorEndsEveryWait) {
  ServerProcess server({"--silent"});
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  // A timeout far above the 1500 ms checked below, so only the cancel can end the open in time.
  auto ops = OpsFor(server.Url("?timeout=20"));
  ops->SetCancelFd(pipe_fds[0]);
  std::thread trip([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const char b = 1;
    EXPECT_EQ(::write(pipe_fds[1], &b, 1), 1);
  });
  CComPort port(1, 9600, *ops);
  const auto start = Clock::now();
  EXPECT_FALSE(port.Open());
  // Nothing between the thread's start and this line may return early, so no ASSERT there:
  // destroying a thread not yet joined ends the program. The join also comes before the pipe the
  // thread writes to is closed.
  trip.join();
  EXPECT_LT(MsSince(start), 1500);
  EXPECT_EQ(ops->Failure(), NetworkFailure::kCancelled);
  EXPECT_TRUE(ops->FailureText().empty());
  const auto pause = Clock::now();
  // The cancel stays in force after the open it ended, so a later pause of 5 s must return at once
  // as well.
  ops->Pause(5000);
  EXPECT_LT(MsSince(pause), 100);
  ::close(pipe_fds[0]);
  ::close(pipe_fds[1]);
}

}  // namespace
}  // namespace velmo::serial
