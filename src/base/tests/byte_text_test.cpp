/*
 * Checks the two ways of showing bytes against fixed expectations: the one for outside text with a
 * table of hostile and harmless inputs, the transcript's with whole lines. A last loop holds the
 * two against each other over the ASCII range, where they must agree.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/byte_text.h"

namespace {

using velmo::base::EscapedText;
using velmo::base::VisibleBytes;

struct Case {
  // Printed when a check on the row fails, since the input itself may be unreadable.
  const char* what;
  std::string in;
  std::string out;
};

TEST(EscapedText, ControlsEscapedPrintableKept) {
  using namespace std::string_literals;
  // A literal such as "\x9B" "2J" is in two pieces because a hex escape would otherwise swallow
  // the "2" as another digit. The s suffix keeps the text after an embedded NUL, which a plain
  // literal would lose.
  const Case cases[] = {
      {"empty", "", ""},
      {"plain ASCII, brackets and quotes kept", "FT232R [USB] \"UART\" ~", "FT232R [USB] \"UART\" ~"},
      {"a forged second port line", "UART\n/dev/ttyS9 free", "UART[LF]/dev/ttyS9 free"},
      {"CR that would overwrite the line", "ok\rbusy", "ok[CR]busy"},
      {"screen clear and colour", "\x1b[2J\x1b[31mred", "[1B][2J[1B][31mred"},
      {"bell, backspace, tab, DEL", "a\ab\bc\td\x7f", "a[07]b[08]c[09]d[7F]"},
      {"NUL inside", "a\0b"s, "a[00]b"},
      {"Cyrillic kept", "Модем Велмо", "Модем Велмо"},
      {"four-byte sequence kept", "\xF0\x9F\x93\xB6", "\xF0\x9F\x93\xB6"},
      {"no-break space kept (first after the C1 range)", "a\xC2\xA0z", "a\xC2\xA0z"},
      {"C1 CSI as UTF-8", "\xC2\x9B" "2J", "[C2][9B]2J"},
      {"C1 CSI as a lone byte", "\x9B" "2J", "[9B]2J"},
      {"stray continuation and invalid lead", "\x80\xFF\xFE", "[80][FF][FE]"},
      {"truncated at the end", "ab\xD0", "ab[D0]"},
      {"truncated before ASCII", "\xE2\x82" "x", "[E2][82]x"},
      {"overlong slash", "\xC0\xAF", "[C0][AF]"},
      {"overlong three-byte", "\xE0\x80\xAF", "[E0][80][AF]"},
      {"surrogate half", "\xED\xA0\x80", "[ED][A0][80]"},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", "[F4][90][80][80]"},
  };
  for (const Case& c : cases) {
    const std::string got = velmo::base::EscapedText(c.in);
    EXPECT_EQ(got, c.out) << c.what;
    // Checked apart from the expected text, so that a row with a wrong expectation cannot let a
    // control byte through.
    for (char ch : got) {
      const auto b = static_cast<unsigned char>(ch);
      EXPECT_TRUE(b >= 0x20 && b != 0x7F) << c.what;
    }
  }
}

// The transcript's form is the same for ASCII controls, and stays as it was
// for every byte: hex for anything outside printable ASCII.
TEST(VisibleBytes, TranscriptFormUnchanged) {
  EXPECT_EQ(velmo::base::VisibleBytes(std::string("AT\r\r\nOK\r\n")), "AT[CR][CR][LF]OK[CR][LF]");
  EXPECT_EQ(velmo::base::VisibleBytes(std::string("\x1b\x07\x7f\xc3\xa9")), "[1B][07][7F][C3][A9]");
  // Stops at 0x7F, since above it the two differ by design: C3 A9 stays a letter in one and
  // becomes "[C3][A9]" in the other.
  for (int b = 0; b < 0x80; ++b) {
    const std::string one(1, static_cast<char>(b));
    EXPECT_EQ(velmo::base::EscapedText(one), velmo::base::VisibleBytes(one)) << b;
  }
}

}  // namespace
