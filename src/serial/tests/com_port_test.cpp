// Connection state, opening, closing, purging and timed transfers.
#include "serial/com_port.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "scripted_serial.h"
#include "serial/port_texts.h"

namespace {

using Kind = CScriptedSerial::Record::Kind;

// Runs a CComPort against a scripted line and checks both sides: the port's public state, and what
// the line recorded as log entries, last settings and live handles. Times are read from the line's
// own clock and compared exactly, so a wait of seconds is asserted to the millisecond. Tables of
// cases build a new line and port for each row, so that faults, logs and clock start afresh; the
// other tests use the fixture's line. A port must be declared after its line, because its
// destructor may still close handles there.
class ComPortTest : public ::testing::Test {
 protected:
  CScriptedSerial line;
};

TEST_F(ComPortTest, DeviceNameAndOpenFlagsPerPortNumber) {
  // Windows opens COM1 to COM9 by their plain names, but higher numbers need the device prefix:
  // the escaped literal for port 10 reads \\.\COM10. The rows sit on both sides of that change and
  // at 255, the largest BYTE.
  const struct {
    BYTE port;
    const char* name;
  } cases[] = {{1, "COM1"},
               {9, "COM9"},
               {10, "\\\\.\\COM10"},
               {99, "\\\\.\\COM99"},
               {255, "\\\\.\\COM255"}};
  for (const auto& c : cases) {
    CScriptedSerial l;
    CComPort port(c.port, 9600, l);
    ASSERT_TRUE(port.Open()) << c.name;
    EXPECT_EQ(l.last_open_name, c.name);
    EXPECT_EQ(l.last_access, GENERIC_READ | GENERIC_WRITE);
    EXPECT_EQ(l.last_share, 0u);
    EXPECT_EQ(l.last_disposition, static_cast<DWORD>(OPEN_EXISTING));
    // Overlapped mode lets a transfer be started and then waited for with a limit, which the timed
    // reads and writes below depend on.
    EXPECT_EQ(l.last_flags, static_cast<DWORD>(FILE_FLAG_OVERLAPPED));
  }
}

TEST_F(ComPortTest, ConstructionTouchesNothing) {
  {
    CComPort port(3, 9600, line);
    EXPECT_FALSE(port.m_bOpen);
    EXPECT_EQ(port.m_hPort, INVALID_HANDLE_VALUE);
    EXPECT_EQ(port.m_ov.hEvent, nullptr);
    EXPECT_TRUE(port.m_strError.empty());
    EXPECT_EQ(port.m_nPort, 3);
    EXPECT_EQ(port.m_nBaudRate, 9600u);
  }
  // Checked after the inner block, so the destructor of a port that was never opened is covered
  // too.
  EXPECT_TRUE(line.Log().empty());
}

TEST_F(ComPortTest, OpenChangesOnlyRateFramingAndLinesAndKeepsFlowControl) {
  // A reference into the line, filled before Open reads it. The fields Open must set start at
  // other values (1200 against 9600, 7 data bits against 8), so a field it forgot would show.
  DCB& before = line.initial_dcb;
  before.DCBlength = 12345;  // kept as the driver gave it
  before.BaudRate = 1200;
  before.fBinary = 1;
  before.fParity = 1;
  before.fOutxCtsFlow = 1;
  before.fOutxDsrFlow = 1;
  before.fDtrControl = DTR_CONTROL_HANDSHAKE;
  before.fDsrSensitivity = 1;
  before.fTXContinueOnXoff = 1;
  before.fOutX = 1;
  before.fInX = 1;
  before.fErrorChar = 1;
  before.fNull = 1;
  before.fRtsControl = RTS_CONTROL_TOGGLE;
  before.fAbortOnError = 1;
  before.XonLim = 77;
  before.XoffLim = 88;
  before.ByteSize = 7;
  before.Parity = EVENPARITY;
  before.StopBits = TWOSTOPBITS;
  before.XonChar = 0x11;
  before.XoffChar = 0x13;
  before.ErrorChar = '?';
  before.EofChar = 0x1A;
  before.EvtChar = 'E';

  CComPort port(1, 9600, line);
  ASSERT_TRUE(port.Open());
  const DCB& after = line.last_dcb;
  EXPECT_EQ(after.BaudRate, 9600u);
  EXPECT_EQ(after.fDtrControl, DTR_CONTROL_ENABLE);
  EXPECT_EQ(after.fDsrSensitivity, 0u);
  EXPECT_EQ(after.fRtsControl, RTS_CONTROL_ENABLE);
  EXPECT_EQ(after.ByteSize, 8);
  EXPECT_EQ(after.Parity, NOPARITY);
  EXPECT_EQ(after.StopBits, ONESTOPBIT);

  // Start from the driver's block and take over just the seven fields checked above; the byte
  // comparison then fails if Open altered anything else, such as XonLim 77 or the odd DCBlength.
  DCB expected = before;
  expected.BaudRate = after.BaudRate;
  expected.fDtrControl = after.fDtrControl;
  expected.fDsrSensitivity = after.fDsrSensitivity;
  expected.fRtsControl = after.fRtsControl;
  expected.ByteSize = after.ByteSize;
  expected.Parity = after.Parity;
  expected.StopBits = after.StopBits;
  EXPECT_EQ(std::memcmp(&expected, &after, sizeof(DCB)), 0);

  // Zero totals switch off the driver's overall time-outs, leaving each transfer's limit to the
  // caller's wait. The interval counts only between bytes, once a first one has arrived.
  EXPECT_EQ(line.last_timeouts.ReadIntervalTimeout, 10000u);
  EXPECT_EQ(line.last_timeouts.ReadTotalTimeoutMultiplier, 0u);
  EXPECT_EQ(line.last_timeouts.ReadTotalTimeoutConstant, 0u);
  EXPECT_EQ(line.last_timeouts.WriteTotalTimeoutMultiplier, 0u);
  EXPECT_EQ(line.last_timeouts.WriteTotalTimeoutConstant, 0u);
  EXPECT_TRUE(port.m_strError.empty());
  EXPECT_NE(port.m_ov.hEvent, nullptr);
  EXPECT_EQ(line.LiveHandles(), 2u);  // port and completion event
}

TEST_F(ComPortTest, EachFailingStepLeavesItsTextAndNothingOpen) {
  const struct {
    const char* step;
    // A lambda without captures converts to this plain function pointer, so each row can carry its
    // own way of setting a fault.
    void (*arm)(CScriptedSerial::Faults&);
    const char* text;
  } cases[] = {
      {"open", [](CScriptedSerial::Faults& f) { f.missing_devices = {"COM4"}; },
       velmo::serial::kOpen},
      {"get state", [](CScriptedSerial::Faults& f) { f.get_state = true; },
       velmo::serial::kReadDcb},
      {"set state", [](CScriptedSerial::Faults& f) { f.set_state = true; },
       velmo::serial::kWriteDcb},
      {"rate refused",
       [](CScriptedSerial::Faults& f) { f.refused_rates = {9600}; },
       velmo::serial::kWriteDcb},
      {"timeouts", [](CScriptedSerial::Faults& f) { f.set_timeouts = true; },
       velmo::serial::kWriteTimeouts},
      {"event", [](CScriptedSerial::Faults& f) { f.create_event = true; },
       velmo::serial::kCreateEvent},
  };
  for (const auto& c : cases) {
    CScriptedSerial l;
    c.arm(l.faults);
    // Port 4, because the "open" row lists COM4 as the missing device.
    CComPort port(4, 9600, l);
    EXPECT_FALSE(port.Open()) << c.step;
    EXPECT_EQ(port.m_strError, c.text) << c.step;
    EXPECT_FALSE(port.m_bOpen) << c.step;
    EXPECT_EQ(port.m_hPort, INVALID_HANDLE_VALUE) << c.step;
    EXPECT_EQ(port.m_ov.hEvent, nullptr) << c.step;
    // Steps that fail after the device was opened must give its handle back as well.
    EXPECT_EQ(l.LiveHandles(), 0u) << c.step;
    // Close keeps the text; a later successful Open clears it.
    port.Close();
    EXPECT_EQ(port.m_strError, c.text) << c.step;
    // With the faults cleared the same object must open, so a failed attempt leaves no state that
    // blocks the next.
    l.faults = {};
    EXPECT_TRUE(port.Open()) << c.step;
    EXPECT_TRUE(port.m_strError.empty()) << c.step;
  }
}

TEST_F(ComPortTest, SecondOpenOnAConnectedObjectIsRefusedAndTheLineKeepsWorking) {
  CComPort port(1, 9600, line);
  ASSERT_TRUE(port.Open());
  const HANDLE h = port.m_hPort;
  EXPECT_FALSE(port.Open());
  EXPECT_EQ(port.m_strError, velmo::serial::kBusy);
  EXPECT_TRUE(port.m_bOpen);
  EXPECT_EQ(port.m_hPort, h);
  // A single open record shows that the refusal came without asking the device again.
  EXPECT_EQ(line.LogOf(Kind::kOpen).size(), 1u);

  // ExecCommand pauses 100 + 50 ms and purges before it writes, so an answer fed at once would be
  // discarded. At 200 ms it arrives 50 ms into the 300 ms time-out.
  line.Feed(line.Now() + 200, "\r\nOK\r\n");
  EXPECT_TRUE(port.ExecCommand("AT", 300, 1));
}

TEST_F(ComPortTest, ReopenAppliesTheNewRate) {
  CComPort port(1, 9600, line);
  ASSERT_TRUE(port.Open());
  port.Close();
  // The rate is taken from this member at each Open, not fixed at construction.
  port.m_nBaudRate = 19200;
  ASSERT_TRUE(port.Open());
  const auto states = line.LogOf(Kind::kSetState);
  ASSERT_EQ(states.size(), 2u);
  EXPECT_EQ(states[0].value, 9600u);
  EXPECT_EQ(states[1].value, 19200u);
}

TEST_F(ComPortTest, CloseIsIdempotentAndCyclesLeaveNothingBehind) {
  CComPort port(1, 9600, line);
  port.Close();
  EXPECT_TRUE(line.Log().empty());
  for (int i = 0; i < 1000; ++i) {
    ASSERT_TRUE(port.Open());
    port.Close();
    // The second Close of each cycle must do nothing; a handle leaked per cycle would show in the
    // count after the loop.
    port.Close();
  }
  EXPECT_EQ(line.LiveHandles(), 0u);
  EXPECT_FALSE(port.m_bOpen);
  EXPECT_EQ(port.m_hPort, INVALID_HANDLE_VALUE);
  EXPECT_EQ(port.m_ov.hEvent, nullptr);
}

TEST_F(ComPortTest, DestructorClosesAConnectedPortAndItsEvent) {
  {
    // No Close in this block: leaving it must release both handles through the destructor.
    CComPort port(1, 9600, line);
    ASSERT_TRUE(port.Open());
    EXPECT_EQ(line.LiveHandles(), 2u);
  }
  EXPECT_EQ(line.LiveHandles(), 0u);
}

TEST_F(ComPortTest, PurgeFlagsAndItsPause) {
  // The abort flags end outstanding transfers and the clear flags empty the buffers, separately
  // for each direction. With neither direction chosen, one request with flags 0 is still made.
  const struct {
    BOOL tx, rx;
    DWORD flags;
  } cases[] = {
      {TRUE, TRUE, PURGE_TXABORT | PURGE_TXCLEAR | PURGE_RXABORT | PURGE_RXCLEAR},
      {TRUE, FALSE, PURGE_TXABORT | PURGE_TXCLEAR},
      {FALSE, TRUE, PURGE_RXABORT | PURGE_RXCLEAR},
      {FALSE, FALSE, 0},
  };
  for (const auto& c : cases) {
    CScriptedSerial l;
    CComPort port(1, 9600, l);
    ASSERT_TRUE(port.Open());
    port.Purge(c.tx, c.rx);
    const auto purges = l.LogOf(Kind::kPurge);
    ASSERT_EQ(purges.size(), 1u);
    EXPECT_EQ(purges[0].value, c.flags);
    EXPECT_EQ(l.Now(), 100u);
  }
  // Without a connection: no purge request, the pause all the same.
  CComPort idle(1, 9600, line);
  idle.Purge(TRUE, TRUE);
  EXPECT_TRUE(line.LogOf(Kind::kPurge).empty());
  EXPECT_EQ(line.Now(), 100u);
}

TEST_F(ComPortTest, PurgeDiscardsWhatHasArrived) {
  CComPort port(1, 9600, line);
  ASSERT_TRUE(port.Open());
  line.FeedNow("stale");
  port.Purge(TRUE, TRUE);
  EXPECT_EQ(line.Pending(), "");
}

TEST_F(ComPortTest, TransfersWithoutConnectionFailAtOnce) {
  CComPort port(1, 9600, line);
  char c = 0;
  // The handle is still INVALID_HANDLE_VALUE here, and the clock must stay at 0 despite the 5000
  // ms limit.
  EXPECT_FALSE(port.ReadTimed(port.m_hPort, &c, 1, port.m_ov, 5000));
  EXPECT_FALSE(port.WriteTimed(port.m_hPort, "AT\r", 3, port.m_ov, 5000));
  EXPECT_EQ(line.Now(), 0u);
}

TEST_F(ComPortTest, TimedOutReadLeavesALateByteForTheNextRead) {
  CComPort port(1, 9600, line);
  ASSERT_TRUE(port.Open());
  // The first read gives up at 500; the second starts there and gets the byte 200 ms later, at
  // 700. Were the first still pending, it could swallow the byte.
  line.Feed(700, "X");
  char c = 0;
  EXPECT_FALSE(port.ReadTimed(port.m_hPort, &c, 1, port.m_ov, 500));
  EXPECT_EQ(line.Now(), 500u);
  EXPECT_TRUE(port.ReadTimed(port.m_hPort, &c, 1, port.m_ov, 500));
  EXPECT_EQ(c, 'X');
  EXPECT_EQ(line.Now(), 700u);
}

TEST_F(ComPortTest, HangUpFailsReadsAtOnceInsteadOfDeliveringStaleBytes) {
  CComPort port(1, 9600, line);
  ASSERT_TRUE(port.Open());
  line.faults.hangup_at = 250;
  char c = 'Z';
  EXPECT_FALSE(port.ReadTimed(port.m_hPort, &c, 1, port.m_ov, 5000));
  EXPECT_EQ(line.Now(), 250u);
  // Later reads fail immediately: no spinning on a byte that never came.
  EXPECT_EQ(port.ReadResponse(nullptr, 5000), 0u);
  EXPECT_EQ(line.Now(), 250u);
  // Writing fails too once the line has hung up, not only reading.
  EXPECT_FALSE(port.SendCommand("AT", 1000));
}

TEST_F(ComPortTest, StalledWriteTimesOutAndLeavesNothingOutstanding) {
  CComPort port(1, 9600, line);
  ASSERT_TRUE(port.Open());
  line.faults.write_stalls = true;
  EXPECT_FALSE(port.WriteTimed(port.m_hPort, "AT\r", 3, port.m_ov, 5000));
  EXPECT_EQ(line.Now(), 5000u);
  line.faults.write_stalls = false;
  // Reuses the same m_ov, which is allowed only once the timed-out write no longer holds it. The
  // text must then appear once, not twice.
  EXPECT_TRUE(port.WriteTimed(port.m_hPort, "AT\r", 3, port.m_ov, 5000));
  EXPECT_EQ(line.Written(), "AT\r");
}

}  // namespace
