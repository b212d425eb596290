/*
 * Pins the exact output of the option formatters, spaces and escapes included. The plain text
 * tests use narrow widths so that wrapping shows in short strings, and the roff tests compare
 * tables of inputs with their expected escapes. Each test calls the public functions directly and
 * shares no fixture.
 */
#include "docs/option_docs.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using velmo::docs::OptionText;

TEST(PlainOptions, TextWrapsInItsColumnAndALongSynopsisGetsItsOwnLine) {
  // The rows cover a synopsis that fits, one too long for the column, a text that wraps over three
  // lines and a text of two paragraphs.
  const OptionText options[] = {
      {"--port N|auto", "COM port number, 1 to 255 (default 1)"},
      {"--exit-on-stdin-eof", "end when stdin reaches end of file"},
      {"--report FILE",
       "append one JSON line per modem to FILE, each whole or not at all, as each run ends"},
      {"--x", "first paragraph\n\nsecond"},
  };
  // Column 17 and width 50 leave 33 columns for text. "COM port number, 1 to 255" takes 25, and "
  // (default" would need 9 more, so it wraps. The count must match the number of rows.
  EXPECT_EQ(velmo::docs::PlainOptions(options, 4, 17, 50),
            "  --port N|auto  COM port number, 1 to 255\n"
            "                 (default 1)\n"
            "  --exit-on-stdin-eof\n"
            "                 end when stdin reaches end of\n"
            "                 file\n"
            "  --report FILE  append one JSON line per modem to\n"
            "                 FILE, each whole or not at all,\n"
            "                 as each run ends\n"
            "  --x            first paragraph\n"
            "                 second\n");
}

TEST(Wrap, FillsLinesToTheWidthAndKeepsAWordLongerThanALine) {
  // "three four" after two spaces ends exactly at column 12, which shows that the width is
  // inclusive.
  EXPECT_EQ(velmo::docs::Wrap("one two three four five", 2, 12), "  one two\n  three four\n  five\n");
  // The 26-character path exceeds the width of 10, yet it stays whole on a line of its own.
  EXPECT_EQ(velmo::docs::Wrap("a /dev/serial/by-id/usb-FTDI b", 0, 10),
            "a\n/dev/serial/by-id/usb-FTDI\nb\n");
  // Uses the default width; the blank line comes from the paragraph break, not from wrapping.
  EXPECT_EQ(velmo::docs::Wrap("p1\n\np2", 0), "p1\n\np2\n");
  // Columns are characters: eight Cyrillic letters take eight, not sixteen.
  EXPECT_EQ(velmo::docs::Wrap("[Ошибка] x y", 0, 12), "[Ошибка] x y\n");
}

TEST(RoffSynopsis, NamesAndLiteralsBoldValuesToChooseItalic) {
  const struct {
    const char* synopsis;
    const char* roff;
  } cases[] = {
      {"--port N|auto", "\\fB\\-\\-port\\fR \\fIN\\fR|\\fBauto\\fR"},
      {"--rate 2400|4800|9600", "\\fB\\-\\-rate\\fR \\fB2400\\fR|\\fB4800\\fR|\\fB9600\\fR"},
      {"--csq RSSI[,BER]", "\\fB\\-\\-csq\\fR \\fIRSSI\\fR[,\\fIBER\\fR]"},
      {"-h, --help", "\\fB\\-h\\fR, \\fB\\-\\-help\\fR"},
      {"--device PATH ...", "\\fB\\-\\-device\\fR \\fIPATH\\fR ..."},
      // A usage line: the program's name keeps its hyphens, and a bracketed
      // group is not broken.
      {"velmo-x [--rate R]", "\\fBvelmo-x\\fR [\\fB\\-\\-rate\\fR\\ \\fIR\\fR]"},
      {"--amp-s0 error|lowercase", "\\fB\\-\\-amp\\-s0\\fR \\fBerror\\fR|\\fBlowercase\\fR"},
  };
  // EXPECT_EQ carries on after a failure, so every row is checked, and the streamed synopsis tells
  // which one failed.
  for (const auto& c : cases)
    EXPECT_EQ(velmo::docs::RoffSynopsis(c.synopsis), c.roff) << c.synopsis;
}

TEST(RoffText, OptionNamesBoldAndNothingTheFormatterWouldTakeForARequest) {
  // In the COM12 row the C++ literal stands for two backslashes, a dot and one more backslash.
  // Each backslash becomes \e, while the dot needs no guard because it does not start a line.
  const struct {
    const char* text;
    const char* roff;
  } cases[] = {
      // Only whole option names are set in bold; other hyphens stay. A word
      // with a name is never hyphenated.
      {"with --port auto, read-only", "with \\%\\fB\\-\\-port\\fR auto, read-only"},
      {"(--list-ports).", "\\%(\\fB\\-\\-list\\-ports\\fR)."},
      {"names (COM7, \\\\.\\COM12)", "names (COM7, \\e\\e.\\eCOM12)"},
      {"the short form -h, not x-h", "the short form \\%\\fB\\-h\\fR, not x-h"},
      {".profile first", "\\&.profile first"},
      {"one\n\n'two", "one\n.IP\n\\&'two"},
      {"a sentence ends with --check.", "a sentence ends with \\%\\fB\\-\\-check\\fR."},
  };
  for (const auto& c : cases) EXPECT_EQ(velmo::docs::RoffText(c.text), c.roff) << c.text;
}

TEST(RoffOptions, OneTaggedParagraphPerOption) {
  // Two options show that each entry ends its own text line, so the next .TP starts at the
  // beginning of a line.
  const OptionText options[] = {{"--verbose", "log every byte"}, {"--rate R", "the rate"}};
  EXPECT_EQ(velmo::docs::RoffOptions(options, 2),
            ".TP\n\\fB\\-\\-verbose\\fR\nlog every byte\n"
            ".TP\n\\fB\\-\\-rate\\fR \\fIR\\fR\nthe rate\n");
}

}  // namespace
