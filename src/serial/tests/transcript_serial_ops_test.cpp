// The transcript decorator on the virtual clock: its stamps count from the
// start of the run, on the clock of the operations it wraps.
#include "serial/transcript_serial_ops.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scripted_serial.h"

namespace {

TEST(TranscriptSerialOps, StampsCountFromTheRunsStartNotFromTheMachinesStart) {
  CScriptedSerial line;
  line.Pause(3600000);  // the clock has run for an hour before the run
  std::vector<std::string> lines;
  // Built after the pause, so its start is already at 3600000 ms on the inner clock and the open
  // below is stamped 0.
  CTranscriptSerialOps ops(line, [&](const std::string& l) { lines.push_back(l); });

  const HANDLE port = ops.OpenComm("COM1", GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING,
                                   FILE_FLAG_OVERLAPPED);
  ASSERT_NE(port, INVALID_HANDLE_VALUE);
  ops.Pause(250);
  OVERLAPPED ov{};
  ov.hEvent = ops.CreateManualEvent();
  DWORD n = 0;
  ops.StartWrite(port, "AT\r", 3, &ov);
  ASSERT_EQ(ops.Wait(ov.hEvent, 1000), WAIT_OBJECT_0);
  ASSERT_TRUE(ops.GetResult(port, &ov, &n));
  // Due 40 ms from now. The write took no time on the virtual clock, so the answer is stamped 250
  // + 40 = 290 ms.
  line.Feed(line.Now() + 40, "OK\r\n");
  // Exactly the length of "OK\r\n": a read counts as complete only when its buffer is filled, and
  // the LF at its end has the line logged at once.
  char answer[4];
  ops.ResetSignal(ov.hEvent);
  ops.StartRead(port, answer, sizeof answer, &ov);
  ASSERT_EQ(ops.Wait(ov.hEvent, 1000), WAIT_OBJECT_0);
  ASSERT_TRUE(ops.GetResult(port, &ov, &n));
  // An event goes through CloseOne too but was never opened as a port, so it adds no line; only
  // the port gives "close".
  ops.CloseOne(ov.hEvent);
  ops.CloseOne(port);

  EXPECT_EQ(lines, (std::vector<std::string>{
                       "[      0 ms] open COM1\n",
                       "[    250 ms] > AT[CR]\n",
                       "[    290 ms] < OK[CR][LF]\n",
                       "[    290 ms] close\n",
                   }));
}

TEST(TranscriptSerialOps, PinsSentOrEchoedShowMasked) {
  // Only quoted runs of digits after the "=" of the three commands are hidden. "SC" is quoted but
  // has letters, and the 0 after it is not quoted, so both stay readable.
  const struct {
    const char* bytes;
    const char* shown;
  } cases[] = {
      {"AT+CPIN=\"7391\"\r", "AT+CPIN=\"****\"[CR]"},
      {"at+cpin=\"82910374\"\r", "at+cpin=\"****\"[CR]"},  // its length is not shown
      {"AT+CLCK=\"SC\",0,\"7391\"\r", "AT+CLCK=\"SC\",0,\"****\"[CR]"},
      {"AT+CPWD=\"SC\",\"7391\",\"4820\"\r", "AT+CPWD=\"SC\",\"****\",\"****\"[CR]"},
      {"AT+CPIN?\r", "AT+CPIN?[CR]"},
      {"AT+CLCK=\"SC\",2\r", "AT+CLCK=\"SC\",2[CR]"},
      {"ATD\"7391\"\r", "ATD\"7391\"[CR]"},  // no PIN there
  };
  for (const auto& c : cases) {
    CScriptedSerial line;
    std::vector<std::string> lines;
    CTranscriptSerialOps ops(line, [&](const std::string& l) { lines.push_back(l); });
    const HANDLE port = ops.OpenComm("COM1", GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING,
                                     FILE_FLAG_OVERLAPPED);
    OVERLAPPED ov{};
    ov.hEvent = ops.CreateManualEvent();
    DWORD n = 0;
    const std::string bytes = c.bytes;
    ops.StartWrite(port, bytes.data(), static_cast<DWORD>(bytes.size()), &ov);
    ASSERT_EQ(ops.Wait(ov.hEvent, 1000), WAIT_OBJECT_0);
    ASSERT_TRUE(ops.GetResult(port, &ov, &n));
    // The modem's echo of it, a byte at a time.
    line.Feed(line.Now() + 10, bytes + "\n");
    // The <= takes in the LF added after the echo, and that LF is what gets the gathered bytes
    // logged. Read singly, the digits can be known as a PIN only once the pieces have been put
    // together.
    for (std::size_t i = 0; i <= bytes.size(); ++i) {
      char b;
      ops.ResetSignal(ov.hEvent);
      ops.StartRead(port, &b, 1, &ov);
      ASSERT_EQ(ops.Wait(ov.hEvent, 1000), WAIT_OBJECT_0);
      ASSERT_TRUE(ops.GetResult(port, &ov, &n));
    }
    ops.CloseOne(ov.hEvent);
    ops.CloseOne(port);
    // Open, the write, its echo and the close: the single-byte reads leave one line between them.
    ASSERT_EQ(lines.size(), 4u);
    // Skips the stamp, which is 13 characters: "[", seven for the number, then " ms] ".
    EXPECT_EQ(lines[1].substr(13), std::string("> ") + c.shown + "\n");
    EXPECT_EQ(lines[2].substr(13), std::string("< ") + c.shown + "[LF]\n");
  }
}

}  // namespace
