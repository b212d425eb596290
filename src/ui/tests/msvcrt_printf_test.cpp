// The GUI's snprintf and swprintf on msvcrt: C99 results at every length
// around the buffer's size, with the formats the program uses.
#include <gtest/gtest.h>

#include <cstring>
#include <cwchar>
#include <string>

#include "runtime/msvcrt_printf.h"

namespace {

int Narrow(char* buf, std::size_t n, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int r = MsvcrtVsnprintf(buf, n, format, args);
  va_end(args);
  return r;
}

int Wide(wchar_t* buf, std::size_t n, const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  const int r = MsvcrtVsnwprintf(buf, n, format, args);
  va_end(args);
  return r;
}

struct Case {
  std::size_t size;  // buffer size given
  const char* want;  // what the buffer holds after
};

// "AT+IPR=9600" is 11 characters: room for all of it, exactly the text
// without its terminator, and less.
TEST(MsvcrtPrintf, NarrowTextIsTerminatedAndItsFullLengthReturned) {
  const Case cases[] = {
      {32, "AT+IPR=9600"}, {12, "AT+IPR=9600"}, {11, "AT+IPR=960"},
      {10, "AT+IPR=96"},   {2, "A"},            {1, ""},
  };
  for (const Case& c : cases) {
    char buf[32];
    std::memset(buf, 'x', sizeof buf);
    EXPECT_EQ(Narrow(buf, c.size, "AT+IPR=%lu", 9600ul), 11) << c.size;
    EXPECT_STREQ(buf, c.want) << c.size;
    if (c.size < sizeof buf) {
      EXPECT_EQ(buf[c.size], 'x') << "written past " << c.size;
    }
  }
}

TEST(MsvcrtPrintf, NoBufferGivesTheLengthAndWritesNothing) {
  char buf[4] = {'x', 'x', 'x', 'x'};
  EXPECT_EQ(Narrow(buf, 0, "%s:%d", "COM", 12), 6);
  EXPECT_EQ(buf[0], 'x');
  wchar_t wbuf[2] = {L'x', L'x'};
  EXPECT_EQ(Wide(wbuf, 0, L" COM%d", 255), 7);
  EXPECT_EQ(wbuf[0], L'x');
}

TEST(MsvcrtPrintf, TheProgramsFormats) {
  char buf[64];
  EXPECT_EQ(Narrow(buf, sizeof buf, "\\\\.\\COM%d", 12), 9);
  EXPECT_STREQ(buf, "\\\\.\\COM12");
  EXPECT_EQ(Narrow(buf, sizeof buf, "[%02X]", 0x07u), 4);
  EXPECT_STREQ(buf, "[07]");
  EXPECT_EQ(Narrow(buf, sizeof buf, "%s %s", "параметр", "X"), 18);  // UTF-8 bytes
  EXPECT_STREQ(buf, "параметр X");
}

TEST(MsvcrtPrintf, WideTextIsTerminatedAndItsFullLengthReturned) {
  const struct {
    std::size_t size;
    const wchar_t* want;
  } cases[] = {{16, L" COM12"}, {7, L" COM12"}, {6, L" COM1"}, {1, L""}};
  for (const auto& c : cases) {
    wchar_t buf[16];
    std::wmemset(buf, L'x', 16);
    EXPECT_EQ(Wide(buf, c.size, L" COM%d", 12), 6) << c.size;
    EXPECT_EQ(std::wstring(buf), c.want) << c.size;
    if (c.size < 16) {
      EXPECT_EQ(buf[c.size], L'x') << "written past " << c.size;
    }
  }
}

}  // namespace
