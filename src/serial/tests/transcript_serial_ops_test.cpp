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
  line.Feed(line.Now() + 40, "OK\r\n");
  char answer[4];
  ops.ResetSignal(ov.hEvent);
  ops.StartRead(port, answer, sizeof answer, &ov);
  ASSERT_EQ(ops.Wait(ov.hEvent, 1000), WAIT_OBJECT_0);
  ASSERT_TRUE(ops.GetResult(port, &ov, &n));
  ops.CloseOne(ov.hEvent);
  ops.CloseOne(port);

  EXPECT_EQ(lines, (std::vector<std::string>{
                       "[      0 ms] open COM1\n",
                       "[    250 ms] > AT[CR]\n",
                       "[    290 ms] < OK[CR][LF]\n",
                       "[    290 ms] close\n",
                   }));
}

}  // namespace
