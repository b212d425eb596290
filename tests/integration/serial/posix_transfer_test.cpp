// Timed transfers and the AT exchange on the termios layer, in real time
// against the master side of a pty pair: late bytes, a responding modem,
// hang-ups, stalled writes, purges, COMMTIMEOUTS limits, several ports.
#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <string>
#include <thread>

#include "port_on_pty.h"

namespace {

using namespace std::chrono_literals;

// A modem on the master side: answers each command line (up to its CR) with
// the text mapped to it, and stays silent for the others.
class CResponder {
 public:
  CResponder(CPtyPair& pty, std::map<std::string, std::string> answers)
      : m_pty(pty), m_answers(std::move(answers)), m_thread([this] { Run(); }) {}
  ~CResponder() {
    m_stop = true;
    m_thread.join();
  }

 private:
  void Run() {
    std::string line;
    while (!m_stop) {
      line += m_pty.ReceiveUntil('\r', 50);
      if (line.empty() || line.back() != '\r') continue;
      auto it = m_answers.find(line.substr(0, line.size() - 1));
      if (it != m_answers.end()) m_pty.Send(it->second);
      line.clear();
    }
  }

  CPtyPair& m_pty;
  const std::map<std::string, std::string> m_answers;
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

class Transfers : public PortOnPty {
 protected:
  void SetUp() override {
    PortOnPty::SetUp();
    ASSERT_TRUE(port.Open()) << port.m_strError;
  }

  BOOL ReadByte(unsigned char* byte, DWORD timeout) {
    return port.ReadTimed(port.m_hPort, byte, 1, port.m_ov, timeout);
  }
};

TEST_F(Transfers, ByteAfterATimedOutReadReachesTheNextRead) {
  unsigned char byte = 0;
  CStopwatch waited;
  EXPECT_FALSE(ReadByte(&byte, 150));
  EXPECT_GE(waited.Ms(), 149);

  ASSERT_TRUE(pty.Send("K"));
  CStopwatch read;
  ASSERT_TRUE(ReadByte(&byte, 5000));
  EXPECT_EQ(byte, 'K');
  EXPECT_LT(read.Ms(), 4000);
}

TEST_F(Transfers, AtExchangeWithAModem) {
  CResponder modem(pty, {{"AT", "AT\r\r\nOK\r\n"},  // echo still on
                         {"ATS0?", "\r\n001\r\n\r\nOK\r\n"}});

  EXPECT_TRUE(port.ExecCommand("AT", 300, 1));

  ASSERT_TRUE(port.SendCommand("ATS0?", 1000));
  char line[256];
  ASSERT_EQ(port.ReadResponse(line, 1000), 3u);
  EXPECT_STREQ(line, "001");
  ASSERT_EQ(port.ReadResponse(line, 1000), 2u);  // the OK that followed
  EXPECT_STREQ(line, "OK");

  // No answer: the pauses and one read time-out.
  CStopwatch silent;
  EXPECT_FALSE(port.ExecCommand("AT&X", 300, 1));
  EXPECT_GE(silent.Ms(), 449);
  EXPECT_LT(silent.Ms(), 4000);
}

TEST_F(Transfers, HangUpEndsAWaitingReadAndEveryLaterTransferAtOnce) {
  std::thread hangUp([this] {
    std::this_thread::sleep_for(200ms);
    pty.CloseMaster();
  });
  char line[256];
  CStopwatch waited;
  const DWORD got = port.ReadResponse(line, 20000);
  const long long ms = waited.Ms();
  hangUp.join();
  EXPECT_EQ(got, 0u);
  EXPECT_GE(ms, 150);
  EXPECT_LT(ms, 5000);  // far below the time-out

  // No byte appears out of the dead line, and nothing waits for one.
  unsigned char byte = 0;
  CStopwatch again;
  EXPECT_FALSE(ReadByte(&byte, 5000));
  EXPECT_LT(again.Ms(), 1000);
  CStopwatch send;
  EXPECT_FALSE(port.SendCommand("AT", 5000));
  EXPECT_LT(send.Ms(), 1000);

  CStopwatch close;
  port.Close();
  EXPECT_LT(close.Ms(), 1000);
}

TEST_F(Transfers, WriteThatCannotDrainDoesNotHoldClose) {
  const std::string big(1 << 20, 'x');  // far more than the pty buffers
  CStopwatch write;
  EXPECT_FALSE(port.WriteTimed(port.m_hPort, big.data(),
                               static_cast<DWORD>(big.size()), port.m_ov, 300));
  EXPECT_GE(write.Ms(), 299);
  EXPECT_LT(write.Ms(), 5000);

  CStopwatch close;
  port.Close();
  EXPECT_LT(close.Ms(), 2000);
}

TEST_F(Transfers, ReceivePurgeDropsBytesNotYetRead) {
  // A write on the master side has reached the slave's input queue by the
  // time it returns, so there is no race with the purge.
  ASSERT_TRUE(pty.Send("stale"));
  port.Purge(FALSE, TRUE);
  ASSERT_TRUE(pty.Send("N"));
  unsigned char byte = 0;
  ASSERT_TRUE(ReadByte(&byte, 2000));
  EXPECT_EQ(byte, 'N');
}

TEST_F(Transfers, TwoPortsOnOneOperationsObjectStayApart) {
  CPtyPair pty2;
  ASSERT_TRUE(pty2.Ok()) << pty2.Error();
  ops.BindPort(4, pty2.SlavePath());
  CComPort port2(4, 9600, ops);
  ASSERT_TRUE(port2.Open()) << port2.m_strError;

  // A read that times out on one port leaves the other's byte alone.
  ASSERT_TRUE(pty2.Send("B"));
  unsigned char byte = 0;
  EXPECT_FALSE(ReadByte(&byte, 100));
  ASSERT_TRUE(port2.ReadTimed(port2.m_hPort, &byte, 1, port2.m_ov, 2000));
  EXPECT_EQ(byte, 'B');

  // Writes go to their own line only, also after the other port closed.
  ASSERT_TRUE(port.WriteTimed(port.m_hPort, "A", 1, port.m_ov, 1000));
  EXPECT_EQ(pty.Receive(1, 1000), "A");
  port.Close();
  ASSERT_TRUE(port2.WriteTimed(port2.m_hPort, "C", 1, port2.m_ov, 1000));
  EXPECT_EQ(pty2.Receive(2, 300), "C");
}

// ---------------------------------------------------------------------------
// The operations themselves, where CComPort does not reach.

class PosixOps : public PortOnPty {
 protected:
  void SetUp() override {
    PortOnPty::SetUp();
    m_port = ops.OpenComm("COM3", GENERIC_READ | GENERIC_WRITE, 0,
                          OPEN_EXISTING, FILE_FLAG_OVERLAPPED);
    ASSERT_NE(m_port, INVALID_HANDLE_VALUE);
    DCB dcb{};
    ASSERT_TRUE(ops.GetState(m_port, &dcb));
    ASSERT_TRUE(ops.SetState(m_port, &dcb));  // raw mode
    m_ov.hEvent = ops.CreateManualEvent();
    ASSERT_NE(m_ov.hEvent, nullptr);
  }
  void TearDown() override {
    EXPECT_TRUE(ops.CloseOne(m_ov.hEvent));
    if (m_port != INVALID_HANDLE_VALUE) {
      EXPECT_TRUE(ops.CloseOne(m_port));
    }
  }

  HANDLE m_port = INVALID_HANDLE_VALUE;
  OVERLAPPED m_ov{};
  char m_buf[16] = {};
};

struct LimitCase {
  const char* name;
  COMMTIMEOUTS timeouts;
  const char* sent;  // by the far end before the read starts
  DWORD expected;    // bytes the read completes with
  long long at_least_ms;
};

class ReadLimits : public PosixOps,
                   public ::testing::WithParamInterface<LimitCase> {};

TEST_P(ReadLimits, CompleteASuccessfulShortRead) {
  const LimitCase c = GetParam();
  ASSERT_TRUE(ops.SetTimeouts(m_port, &c.timeouts));
  ASSERT_TRUE(pty.Send(c.sent));
  std::this_thread::sleep_for(50ms);

  CStopwatch waited;
  ops.StartRead(m_port, m_buf, 10, &m_ov);
  ASSERT_EQ(ops.Wait(m_ov.hEvent, 5000), WAIT_OBJECT_0);
  EXPECT_GE(waited.Ms(), c.at_least_ms);
  EXPECT_LT(waited.Ms(), 4000);
  DWORD done = 99;
  EXPECT_TRUE(ops.GetResult(m_port, &m_ov, &done));
  EXPECT_EQ(done, c.expected);
  EXPECT_EQ(std::string(m_buf, done), std::string(c.sent).substr(0, done));
}

INSTANTIATE_TEST_SUITE_P(
    Timeouts, ReadLimits,
    ::testing::Values(
        LimitCase{"IntervalAfterTheLastByte", {100, 0, 0, 0, 0}, "abc", 3, 99},
        LimitCase{"TotalWithNothingSent", {0, 0, 200, 0, 0}, "", 0, 199},
        LimitCase{"TotalPerByte", {0, 20, 0, 0, 0}, "ab", 2, 199},
        LimitCase{"TakeWhatIsThere", {0xFFFFFFFFu, 0, 0, 0, 0}, "ab", 2, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PosixOps, ReceiveAbortEndsAPendingReadAsFailed) {
  ops.StartRead(m_port, m_buf, 1, &m_ov);
  ASSERT_EQ(ops.Wait(m_ov.hEvent, 50), WAIT_TIMEOUT);
  DWORD done = 99;
  EXPECT_FALSE(ops.GetResult(m_port, &m_ov, &done));  // still pending

  ASSERT_TRUE(ops.PurgeQueues(m_port, PURGE_RXABORT));
  EXPECT_EQ(ops.Wait(m_ov.hEvent, 0), WAIT_OBJECT_0);
  EXPECT_FALSE(ops.GetResult(m_port, &m_ov, &done));
  EXPECT_EQ(done, 0u);
}

// Closing drops what a timed-out write left queued instead of sending it
// later. On a pty the far end's line buffer already holds its share (those
// bytes count as sent); the rest waits in the driver and must go.
TEST_F(PosixOps, CloseDiscardsWhatATimedOutWriteLeftQueued) {
  const std::string big(1 << 20, 'x');
  ops.StartWrite(m_port, big.data(), static_cast<DWORD>(big.size()), &m_ov);
  ASSERT_EQ(ops.Wait(m_ov.hEvent, 300), WAIT_TIMEOUT);
  ops.CancelAndWait(m_port, &m_ov);
  DWORD accepted = 0;
  EXPECT_FALSE(ops.GetResult(m_port, &m_ov, &accepted));
  ASSERT_GT(accepted, 0u);

  CStopwatch close;
  ASSERT_TRUE(ops.CloseOne(m_port));
  m_port = INVALID_HANDLE_VALUE;
  EXPECT_LT(close.Ms(), 2000);
  EXPECT_LT(pty.Receive(big.size(), 300).size(), accepted);
}

TEST_F(PosixOps, EventsWithoutATransfer) {
  CStopwatch slept;
  EXPECT_EQ(ops.Wait(m_ov.hEvent, 100), WAIT_TIMEOUT);
  EXPECT_GE(slept.Ms(), 99);

  // A completed transfer leaves its event signalled until it is reset.
  ASSERT_TRUE(pty.Send("z"));
  ops.StartRead(m_port, m_buf, 1, &m_ov);
  ASSERT_EQ(ops.Wait(m_ov.hEvent, 2000), WAIT_OBJECT_0);
  EXPECT_EQ(ops.Wait(m_ov.hEvent, 0), WAIT_OBJECT_0);
  ops.ResetSignal(m_ov.hEvent);
  EXPECT_EQ(ops.Wait(m_ov.hEvent, 0), WAIT_TIMEOUT);

  // Handles this object never gave out.
  CPosixSerialOps other;
  EXPECT_EQ(other.Wait(m_ov.hEvent, 0), WAIT_FAILED);
  EXPECT_FALSE(other.CloseOne(m_port));
  DCB dcb{};
  EXPECT_FALSE(other.GetState(m_port, &dcb));
  EXPECT_FALSE(ops.CloseOne(nullptr));
}

}  // namespace

namespace {

// Probing at a wrong rate turns line noise into arbitrary bytes, XOFF among
// them. Many Linux ttys start with XON/XOFF output flow control on: while we
// hold the port it is off, so an XOFF stops nothing, and the port gets its
// own setting back when we let it go.
TEST_F(PortOnPty, StrayXoffStopsNoWrite) {
  ASSERT_TRUE(pty.ChangeSlaveSettings([](termios& t) { t.c_iflag |= IXON; }));
  ASSERT_TRUE(port.Open()) << port.m_strError;
  ASSERT_TRUE(pty.Send("\x13"));  // XOFF in the noise
  unsigned char byte = 0;
  port.ReadTimed(port.m_hPort, &byte, 1, port.m_ov, 100);  // let it land
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_TRUE(port.SendCommand("AT", 1000));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(900));
  EXPECT_EQ(pty.Receive(3, 2000), "AT\r");
  port.Close();
  ops.ReleaseLocks();

  termios t{};
  ASSERT_TRUE(pty.SlaveSettings(&t));
  EXPECT_TRUE(t.c_iflag & IXON) << "the line is put back as it was";
  port.m_nBaudRate = 19200;
  ASSERT_TRUE(port.Open()) << port.m_strError;
  EXPECT_TRUE(port.SendCommand("AT", 1000));
  EXPECT_EQ(pty.Receive(3, 2000), "AT\r");
}

}  // namespace
