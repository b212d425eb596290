// ReadResponse on arbitrary timed byte streams.
//
// Input: caller time-out (u16, ms), a flags byte, an optional hang-up time,
// then (gap code, byte) pairs: each byte arrives GapMs(code) after the one
// before. Up to four calls read from the same stream, each into a heap buffer
// of exactly 256 bytes so that the address sanitizer sees any write past it.
//
// Flags: bits 0-1 number of calls minus one; bit 2 every second call passes
// no buffer; bit 3 a u16 follows: from (value * 10) ms on, reads fail.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

#include "fuzz_check.h"
#include "fuzz_input.h"
#include "scripted_serial.h"
#include "serial/com_port.h"
#include "serial/response_framer.h"

namespace {
std::size_t ReadsSoFar(const CScriptedSerial& line) {
  return line.LogOf(CScriptedSerial::Record::kRead).size();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  CFuzzInput in(data, size);
  const DWORD timeout = in.U16();
  const std::uint8_t flags = in.Byte();
  const int calls = 1 + (flags & 3);
  const bool alternate_null = flags & 4;

  CScriptedSerial line;
  if (flags & 8) line.faults.hangup_at = in.U16() * 10ull;
  CScriptedSerial::Ms at = 0;
  while (!in.Empty()) {
    at += CFuzzInput::GapMs(in.Byte());
    line.Feed(at, in.Bytes(1));
  }

  CComPort port(1, 9600, line);
  FUZZ_CHECK(port.Open());

  // Each read takes at most max(time-out, 1000) ms, and the framer gives up
  // once it has skipped kMaxSkippedBytes + 1 bytes; besides those a call reads
  // the line start's LF, at most 255 characters, their CR and the final byte.
  const std::uint64_t max_reads = CResponseFramer::kMaxSkippedBytes + 257;
  const std::uint64_t max_call_ms =
      max_reads * std::max<std::uint64_t>(timeout, CResponseFramer::kByteTimeoutMs);

  for (int call = 0; call < calls; ++call) {
    const bool null_buffer = alternate_null && call % 2 == 1;
    std::unique_ptr<char[]> buffer(null_buffer ? nullptr : new char[256]);
    if (buffer) std::memset(buffer.get(), 0x5A, 256);

    const CScriptedSerial::Ms start = line.Now();
    const std::size_t bytes_before = ReadsSoFar(line);
    const DWORD count = port.ReadResponse(buffer.get(), timeout);
    FUZZ_CHECK(ReadsSoFar(line) - bytes_before <= max_reads);
    FUZZ_CHECK(line.Now() - start <= max_call_ms);
    FUZZ_CHECK(count <= 255);
    if (count == 0 || !buffer) continue;

    const char* text = buffer.get();
    FUZZ_CHECK(text[count] == '\0');
    // The framing bytes never reach the line.
    FUZZ_CHECK(std::memchr(text, '\r', count) == nullptr);
    FUZZ_CHECK(std::memchr(text, '\n', count) == nullptr);
  }
  return 0;
}
