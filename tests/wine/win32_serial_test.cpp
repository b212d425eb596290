// CComPort on the real kernel32 operations, run under Wine against
// pseudo-terminals that serial_peer.py links into the prefix as COM1 and
// COM10 and drives from the Linux side (see peer_channel.h).
//
// Real time: bounds are loose, so that a slow machine does not fail them.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <set>
#include <sstream>
#include <string>

#include "peer_channel.h"
#include "serial/com_port.h"
#include "serial/port_texts.h"
#include "serial/serial_ops.h"

namespace {

using peer::Ask;
using peer::Hex;

double NowMs() {
  LARGE_INTEGER frequency, count;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&count);
  return count.QuadPart * 1000.0 / frequency.QuadPart;
}

double CpuMs() {
  FILETIME created, exited, kernel, user;
  GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
  auto ms = [](FILETIME t) {
    return (static_cast<double>(t.dwHighDateTime) * 4294967296.0 +
            t.dwLowDateTime) / 10000.0;
  };
  return ms(kernel) + ms(user);
}

bool UnderWine() {
  HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// What the peer reports of a line: its rate and the termios flags it names.
struct LineState {
  bool ok = false;
  std::string rate;
  std::set<std::string> flags;
  std::string text;
};

LineState AskLine(const char* port) {
  LineState state;
  state.text = Ask(std::string("line ") + port);
  std::istringstream in(state.text);
  std::string word;
  in >> word;
  state.ok = word == "ok";
  in >> state.rate;
  while (in >> word) state.flags.insert(word);
  return state;
}

// A modem answer: when the peer has received `command` on `port`, it sends
// `reply`.
void Answer(const char* port, const std::string& command,
            const std::string& reply) {
  ASSERT_EQ(Ask(std::string("answer ") + port + " " + Hex(command) + " " +
                Hex(reply)),
            "ok");
}

void Send(const char* port, const std::string& bytes) {
  ASSERT_EQ(Ask(std::string("send ") + port + " " + Hex(bytes)), "ok");
}

// Every test starts with fresh lines, set up as another program might have
// left them: 38400 bit/s, two stop bits, RTS/CTS and XON/XOFF flow control.
class Win32Serial : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(Ask("reset"), "ok"); }

  std::unique_ptr<ISerialOps> ops_ = MakeNativeSerialOps();
};

TEST_F(Win32Serial, OpenSetsRateAndFramingAndKeepsFlowControl) {
  struct Case {
    BYTE port;
    const char* line;
    DWORD rate;
  };
  // The probe rates on COM1, and COM10 for the \\.\COMn name.
  const Case cases[] = {
      {1, "com1", 9600},  {1, "com1", 19200},   {1, "com1", 2400},
      {1, "com1", 4800},  {1, "com1", 300},     {1, "com1", 600},
      {1, "com1", 1200},  {1, "com1", 14400},   {1, "com1", 28800},
      {1, "com1", 38400}, {1, "com1", 57600},   {1, "com1", 115200},
      {10, "com10", 2400}};

  for (const Case& c : cases) {
    SCOPED_TRACE("COM" + std::to_string(c.port) + " at " + std::to_string(c.rate));
    CComPort port(c.port, c.rate, *ops_);
    ASSERT_TRUE(port.Open()) << port.m_strError;
    EXPECT_EQ(port.m_strError, "");

    const LineState line = AskLine(c.line);
    ASSERT_TRUE(line.ok) << line.text;
    if (c.rate == 14400 || c.rate == 28800) {
      // Wine sets rates that have no termios constant as a custom divisor
      // on 38400, which a pseudo-terminal ignores: only the open is checked.
      std::printf("COM%d at %lu: the pseudo-terminal shows %s\n", c.port,
                  static_cast<unsigned long>(c.rate), line.rate.c_str());
    } else {
      EXPECT_EQ(line.rate, std::to_string(c.rate)) << line.text;
    }
    EXPECT_EQ(line.flags.count("CS8"), 1u) << line.text;
    EXPECT_EQ(line.flags.count("PARENB"), 0u) << line.text;
    EXPECT_EQ(line.flags.count("CSTOPB"), 0u) << line.text;
    for (const char* kept : {"CRTSCTS", "IXON", "IXOFF"})
      EXPECT_EQ(line.flags.count(kept), 1u) << kept << " lost: " << line.text;
  }
}

TEST_F(Win32Serial, ExchangeReadsAnswersPastAStaleLine) {
  CComPort port(1, 9600, *ops_);
  ASSERT_TRUE(port.Open()) << port.m_strError;
  Answer("com1", "AT\r", "\r\nOK\r\n");
  Answer("com1", "ATI\r", "\r\nVelmo GSM\r\n\r\nOK\r\n");
  // Left over from an earlier command: the receive purge must drop it, or
  // the single attempt reads "ERROR".
  Send("com1", "\r\nERROR\r\n");

  EXPECT_TRUE(port.ExecCommand("AT", 1000, 1));
  ASSERT_TRUE(port.SendCommand("ATI", 1000));
  char line[256];
  EXPECT_EQ(port.ReadResponse(line, 1000), 9u);
  EXPECT_STREQ(line, "Velmo GSM");
  EXPECT_EQ(port.ReadResponse(line, 1000), 2u);
  EXPECT_STREQ(line, "OK");
  EXPECT_EQ(Ask("received com1"), "ok " + Hex("AT\rATI\r"));
}

TEST_F(Win32Serial, TimedReadGivesUpAfterItsTimeoutAndLeavesTheLaterByte) {
  CComPort port(1, 9600, *ops_);
  ASSERT_TRUE(port.Open()) << port.m_strError;
  unsigned char byte = 0;

  const double start = NowMs();
  EXPECT_FALSE(port.ReadTimed(port.m_hPort, &byte, 1, port.m_ov, 300));
  const double waited = NowMs() - start;
  EXPECT_GE(waited, 250);
  EXPECT_LT(waited, 5000);

  // Sent after the cancelled read: the next read gets it.
  Send("com1", "x");
  EXPECT_TRUE(port.ReadTimed(port.m_hPort, &byte, 1, port.m_ov, 2000));
  EXPECT_EQ(byte, 'x');
}

TEST_F(Win32Serial, SecondConnectionToAnOpenPortIsRefused) {
  CComPort first(1, 9600, *ops_);
  ASSERT_TRUE(first.Open()) << first.m_strError;
  CComPort second(1, 9600, *ops_);
  const BOOL granted = second.Open();
  if (granted && UnderWine())
    GTEST_SKIP() << "Wine grants a second open of a COM device; "
                    "exclusive access is Windows' own";

  EXPECT_FALSE(granted);
  EXPECT_EQ(second.m_strError, velmo::serial::kOpen);
  EXPECT_FALSE(second.m_bOpen);
  Answer("com1", "AT\r", "\r\nOK\r\n");
  EXPECT_TRUE(first.ExecCommand("AT", 1000, 1)) << "first connection broken";
}

TEST_F(Win32Serial, PortWithoutDeviceFailsToOpen) {
  // Numbers above the host ports that Wine knows of: nothing behind them.
  for (BYTE number : {200, 255}) {
    SCOPED_TRACE("COM" + std::to_string(number));
    CComPort port(number, 9600, *ops_);
    EXPECT_FALSE(port.Open());
    EXPECT_EQ(port.m_strError, velmo::serial::kOpen);
    EXPECT_FALSE(port.m_bOpen);
    EXPECT_EQ(port.m_hPort, INVALID_HANDLE_VALUE);
  }
}

TEST_F(Win32Serial, HangUpFailsTransfersWithoutSpinning) {
  CComPort port(1, 9600, *ops_);
  ASSERT_TRUE(port.Open()) << port.m_strError;
  ASSERT_EQ(Ask("hangup com1 500"), "ok");

  const double start = NowMs();
  const double cpu_start = CpuMs();
  unsigned char byte = 0;
  // Pending when the far end goes away.
  EXPECT_FALSE(port.ReadTimed(port.m_hPort, &byte, 1, port.m_ov, 10000));
  const double failed_after = NowMs() - start;
  EXPECT_GE(failed_after, 100) << "failed before the hang-up";
  EXPECT_LT(failed_after, 8000) << "waited for its time-out";

  // And every transfer after it, at once. (Wine refuses the write outright
  // and never signals its event.)
  char line[256];
  EXPECT_EQ(port.ReadResponse(line, 10000), 0u);
  const double send_start = NowMs();
  EXPECT_FALSE(port.SendCommand("AT", 10000));
  EXPECT_LT(NowMs() - send_start, 8000) << "the write waited for its time-out";
  EXPECT_LT(NowMs() - start, 16000) << "a read waited for its time-out";
  const double wall = NowMs() - start;
  const double cpu = CpuMs() - cpu_start;
  EXPECT_LT(cpu, wall / 2 + 100) << "cpu " << cpu << " ms in " << wall << " ms";
  port.Close();
  EXPECT_FALSE(port.m_bOpen);
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (!peer::Present() && !::testing::GTEST_FLAG(list_tests)) {
    std::fprintf(stderr,
                 "This program needs the far ends of its COM ports: run it "
                 "through tests/wine/serial_peer.py (ctest: win32_serial_tests).\n");
    return 2;
  }
  return RUN_ALL_TESTS();
}
