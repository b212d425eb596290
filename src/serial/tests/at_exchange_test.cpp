// Command lines out, response lines in, and waiting for OK.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "scripted_serial.h"
#include "serial/com_port.h"
#include "serial/response_framer.h"

namespace {

using Kind = CScriptedSerial::Record::Kind;

class AtExchangeTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(port.Open()); }

  // Reads one line; the buffer starts filled with a marker so that a
  // missing NUL or a write past the line shows.
  DWORD Read(DWORD timeout = 1000) {
    std::memset(buf, '#', sizeof buf);
    return port.ReadResponse(buf, timeout);
  }

  CScriptedSerial line;
  CComPort port{1, 9600, line};
  char buf[300];
};

TEST_F(AtExchangeTest, SendCommandPurgesReceivePausesAndWritesCommandAndCR) {
  line.FeedNow("old answer\r\n");
  line.Feed(25, "tail of it\r\n");  // still coming in during the pause
  EXPECT_TRUE(port.SendCommand("AT", 1000));
  const auto& log = line.Log();
  ASSERT_GE(log.size(), 4u);
  const auto& purge = log[log.size() - 4];
  const auto& pause = log[log.size() - 3];
  const auto& again = log[log.size() - 2];
  const auto& write = log[log.size() - 1];
  EXPECT_EQ(purge.kind, Kind::kPurge);
  EXPECT_EQ(purge.value, static_cast<DWORD>(PURGE_RXCLEAR));
  EXPECT_EQ(pause.kind, Kind::kPause);
  EXPECT_EQ(pause.value, 50u);
  // What came in during the pause is no answer to this command either.
  EXPECT_EQ(again.kind, Kind::kPurge);
  EXPECT_EQ(again.value, static_cast<DWORD>(PURGE_RXCLEAR));
  EXPECT_EQ(again.at, 50u);
  EXPECT_EQ(write.kind, Kind::kWrite);
  EXPECT_EQ(write.text, "AT\r");
  EXPECT_EQ(write.at, 50u);
  EXPECT_EQ(line.Pending(), "");

  EXPECT_TRUE(port.SendCommand("", 1000));
  EXPECT_EQ(line.LogOf(Kind::kWrite).back().text, "\r");
}

TEST_F(AtExchangeTest, ClosedConnection) {
  port.Close();
  const auto t0 = line.Now();
  EXPECT_FALSE(port.SendCommand("AT", 1000));
  EXPECT_EQ(line.Now() - t0, 50u);
  EXPECT_TRUE(line.LogOf(Kind::kPurge).empty());
  EXPECT_EQ(port.ReadResponse(buf, 1000), 0u);
  EXPECT_EQ(line.Now() - t0, 50u);
  EXPECT_FALSE(port.ExecCommand("AT", 300, 2));
  EXPECT_EQ(line.Now() - t0, 200u);
}

struct LineCase {
  const char* name;
  std::string stream;
  DWORD count;
  std::string text;
  std::string left;  // what is still unread afterwards
};

TEST_F(AtExchangeTest, FramingOfOneLine) {
  const std::string a300(300, 'A');
  const LineCase cases[] = {
      {"echo on", "AT\r\r\nOK\r\n", 2, "OK", ""},
      {"echo off", "\r\nOK\r\n", 2, "OK", ""},
      {"error", "\r\nERROR\r\n", 5, "ERROR", ""},
      {"information line", "\r\n001\r\n\r\nOK\r\n", 3, "001", "\r\nOK\r\n"},
      {"leading spaces", "\r\n  OK\r\n", 2, "OK", ""},
      {"space after blank line kept", "\r\n\r\n OK\r\n", 3, " OK", ""},
      {"LF inside text dropped", "\r\nO\nK\r\n", 2, "OK", ""},
      {"control bytes kept", "\r\nO\tK\r\n", 3, "O\tK", ""},
      {"case kept", "\r\noK\r\n", 2, "oK", ""},
      {"first LF is no line start", "\nX\r\nOK\r\n", 2, "OK", ""},
      {"noise before line start", "\x01\xff\r\r\r\nOK\r\n", 2, "OK", ""},
      {"300 characters cut at 255", "\r\n" + a300 + "\r\n", 255,
       std::string(255, 'A'), std::string(44, 'A') + "\r\n"},
      {"255 characters", "\r\n" + std::string(255, 'B') + "\r\n", 255,
       std::string(255, 'B'), "\n"},
      {"254 characters", "\r\n" + std::string(254, 'C') + "\r\n", 254,
       std::string(254, 'C'), ""},
      {"single CR LF between lines", "\r\nA\r\nB\r\n", 1, "A", "B\r\n"},
  };
  for (const auto& c : cases) {
    CScriptedSerial l;
    CComPort p(1, 9600, l);
    ASSERT_TRUE(p.Open());
    l.FeedNow(c.stream);
    std::memset(buf, '#', sizeof buf);
    EXPECT_EQ(p.ReadResponse(buf, 1000), c.count) << c.name;
    EXPECT_EQ(std::string(buf), c.text) << c.name;
    EXPECT_EQ(buf[c.count + 1], '#') << c.name << ": wrote past the NUL";
    EXPECT_EQ(l.Pending(), c.left) << c.name;
  }
}

TEST_F(AtExchangeTest, NullBufferCountsTheLine) {
  line.FeedNow("\r\nOK\r\n");
  EXPECT_EQ(port.ReadResponse(nullptr, 1000), 2u);
}

TEST_F(AtExchangeTest, OverlongLineThenNextLine) {
  line.FeedNow("\r\n" + std::string(300, 'A') + "\r\n\r\nOK\r\n");
  EXPECT_EQ(Read(), 255u);
  EXPECT_EQ(Read(), 2u);
  EXPECT_STREQ(buf, "OK");
}

struct TimedFailure {
  const char* name;
  std::string first;       // arrives at once
  CScriptedSerial::Ms gap;  // then a pause
  std::string second;      // then this
  DWORD timeout;
  CScriptedSerial::Ms fails_after;
};

TEST_F(AtExchangeTest, ReadsThatFailAndWhen) {
  const TimedFailure cases[] = {
      {"silence", "", 0, "", 300, 300},
      {"CR without its LF", "\r\nOK\r", 0, "", 5000, 1000},
      {"gap inside the line beats a longer caller time-out", "\r\nO", 1001,
       "K\r\n", 5000, 1000},
      {"gap after the line start", "\r\n", 1500, "OK\r\n", 3000, 1000},
      {"numeric result codes never frame a line", "0\r", 0, "", 700, 700},
      {"second line after single CR LF", "\r\nA\r\nB\r\n", 0, "", 1000, 1000},
  };
  for (const auto& c : cases) {
    CScriptedSerial l;
    CComPort p(1, 9600, l);
    ASSERT_TRUE(p.Open());
    l.FeedNow(c.first);
    if (!c.second.empty()) l.Feed(c.gap, c.second);
    if (std::string(c.name).rfind("second line", 0) == 0) {
      ASSERT_EQ(p.ReadResponse(buf, 1000), 1u);
    }
    const auto t0 = l.Now();
    EXPECT_EQ(p.ReadResponse(buf, c.timeout), 0u) << c.name;
    EXPECT_EQ(l.Now() - t0, c.fails_after) << c.name;
  }
}

TEST_F(AtExchangeTest, CallersTimeOutAppliesToEachByteBeforeTheLineStart) {
  // Echo bytes 900 ms apart with a 1000 ms time-out: every wait is within it,
  // and the answer within the read's overall deadline.
  line.Feed(0, "AT\r", 900);
  line.Feed(2200, "\r\nOK\r\n");
  EXPECT_EQ(Read(1000), 2u);
  EXPECT_EQ(line.Now(), 2200u);
}

// Each read has an overall deadline: the caller's time-out, one second, and
// the time 280 bytes take at the line rate (10 bits a byte).
TEST(AtExchangeDeadline, BudgetAtEachProbeRate) {
  struct Case { DWORD rate; DWORD timeout; DWORD budget; } cases[] = {
      {300, 300, 300 + 1000 + 9334},  {600, 300, 300 + 1000 + 4667},
      {9600, 1000, 1000 + 1000 + 292}, {115200, 300, 300 + 1000 + 25},
      {0, 300, 300 + 1000 + 9334},  // no rate: the slowest one
  };
  for (const Case& c : cases)
    EXPECT_EQ(CComPort::AttemptBudgetMs(c.timeout, c.rate), c.budget) << c.rate;
}

TEST(AtExchangeDeadline, ADeviceThatDripsIsCutOffAtTheDeadline) {
  for (DWORD rate : {300u, 9600u, 115200u}) {
    for (CScriptedSerial::Ms drip : {100u, 900u}) {
      CScriptedSerial l;
      CComPort p(1, rate, l);
      ASSERT_TRUE(p.Open());
      l.Feed(0, std::string(2000, 'x'), drip);  // never a CR LF pair
      char buf[256];
      EXPECT_EQ(p.ReadResponse(buf, 1000), 0u);
      EXPECT_EQ(l.Now(), CComPort::AttemptBudgetMs(1000, rate)) << rate << " " << drip;
    }
  }
}

TEST(AtExchangeDeadline, AModemAnsweringAtTheLineRateIsNeverCutShort) {
  // The longest answer: the echo of our longest command, then a line of 255
  // characters, every byte a little slower than the line carries it, and
  // the answer starting just within the time-out.
  for (DWORD rate : {300u, 1200u, 9600u, 115200u}) {
    CScriptedSerial l;
    CComPort p(1, rate, l);
    ASSERT_TRUE(p.Open());
    const CScriptedSerial::Ms byte_ms = 10000 / rate + 1;
    const std::string text(255, 'A');
    l.Feed(999, "AT+IPR=115200\r\r\n" + text + "\r\n", byte_ms);
    char buf[256];
    EXPECT_EQ(p.ReadResponse(buf, 1000), 255u) << rate;
  }
}

TEST_F(AtExchangeTest, NoiseWithoutLineStartIsGivenUpAfterTheSkipBound) {
  const DWORD bound = CResponseFramer::kMaxSkippedBytes;
  // Exactly the bound of skipped bytes (noise and the CR), then a line.
  line.FeedNow(std::string(bound - 1, 'x') + "\r\nOK\r\n");
  EXPECT_EQ(Read(300), 2u);
  // One byte more than the bound of noise without CR LF, arriving steadily
  // faster than the time-out: given up, not read forever.
  line.Feed(line.Now(), std::string(bound + 1, 'x') + "\r\nOK\r\n", 1);
  const auto t0 = line.Now();
  EXPECT_EQ(Read(300), 0u);
  EXPECT_EQ(line.Now() - t0, bound * 1);
  // Endless blank lines after a line start are bounded too.
  CScriptedSerial l;
  CComPort p(1, 9600, l);
  ASSERT_TRUE(p.Open());
  l.Feed(0, "\r\n" + std::string(4 * bound, '\r'), 5);
  EXPECT_EQ(p.ReadResponse(buf, 300), 0u);
}

struct ExecCase {
  const char* name;
  std::string stream;
  DWORD attempts;
  BOOL result;
};

TEST_F(AtExchangeTest, ExecCommandAcceptsExactlyOkInEitherCase) {
  const ExecCase cases[] = {
      {"echo on", "AT\r\r\nOK\r\n", 1, TRUE},
      {"lower case", "\r\nok\r\n", 1, TRUE},
      {"Ok", "\r\nOk\r\n", 1, FALSE},
      {"oK", "\r\noK\r\n", 1, FALSE},
      {"trailing space", "\r\nOK \r\n", 1, FALSE},
      {"error", "\r\nERROR\r\n", 2, FALSE},
      {"unsolicited line, one attempt", "\r\nRING\r\n\r\nOK\r\n", 1, FALSE},
      {"unsolicited line, two attempts", "\r\nRING\r\n\r\nOK\r\n", 2, TRUE},
      {"zero attempts", "\r\nOK\r\n", 0, FALSE},
  };
  for (const auto& c : cases) {
    CScriptedSerial l;
    CComPort p(1, 9600, l);
    ASSERT_TRUE(p.Open());
    // The answer arrives after the command has been written.
    l.Feed(200, c.stream);
    EXPECT_EQ(p.ExecCommand("AT", 300, c.attempts), c.result) << c.name;
    EXPECT_EQ(l.Written(), "AT\r") << c.name;
  }
}

TEST_F(AtExchangeTest, ExecCommandTiming) {
  // Silence: 100 + 50 of pauses, then one full time-out per attempt.
  EXPECT_FALSE(port.ExecCommand("AT", 300, 1));
  EXPECT_EQ(line.Now(), 450u);

  CScriptedSerial l;
  CComPort p(1, 9600, l);
  ASSERT_TRUE(p.Open());
  l.FeedNow("\r\nERROR\r\n");  // purged by the send: arrived before it
  l.Feed(151, "\r\nERROR\r\n");
  EXPECT_FALSE(p.ExecCommand("AT", 1000, 2));
  EXPECT_EQ(l.Now(), 1151u);

  // Zero attempts: sent, no read.
  CScriptedSerial z;
  CComPort q(1, 9600, z);
  ASSERT_TRUE(q.Open());
  EXPECT_FALSE(q.ExecCommand("AT", 300, 0));
  EXPECT_EQ(z.Now(), 150u);
  EXPECT_TRUE(z.LogOf(Kind::kRead).empty());
}

TEST_F(AtExchangeTest, ExecCommandGivesUpWithoutReadingWhenTheWriteStalls) {
  line.faults.write_stalls = true;
  line.Feed(0, "\r\nOK\r\n");
  EXPECT_FALSE(port.ExecCommand("AT", 300, 2));
  EXPECT_EQ(line.Now(), 150u + 5000u);
  EXPECT_TRUE(line.LogOf(Kind::kRead).empty());
}

}  // namespace
