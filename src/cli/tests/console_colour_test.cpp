/*
 * Tests whether console text is to be coloured, and the colouring itself. The decision gets the
 * terminal type and the NO_COLOR value as arguments, so the environment the tests run in has no
 * say. Painting is compared with exact escape sequences, 32 being green, 33 yellow and 31 red,
 * each closed by a reset, and the painted text is then stripped again to show that only escapes
 * were added.
 */
#include "cli/console_colour.h"

#include <gtest/gtest.h>

#include <string>

#include "config/texts.h"

namespace {

using velmo::cli::ColourChoice;
using velmo::cli::ColourWanted;
using velmo::cli::PaintVerdicts;

// Always and never settle the matter alone, whatever the other columns say. Auto needs everything
// at once: a terminal, a type that is set and not dumb, no NO_COLOR with a value, and the windows
// flag off.
TEST(ConsoleColour, ChoiceTerminalTermAndNoColor) {
  const struct {
    ColourChoice choice;
    bool terminal;
    const char* term;
    const char* no_color;
    bool windows;
    bool wanted;
  } cases[] = {
      {ColourChoice::kAuto, true, "xterm", nullptr, false, true},
      {ColourChoice::kAuto, true, "xterm", "", false, true},  // empty: not set
      {ColourChoice::kAuto, true, "xterm", "1", false, false},
      {ColourChoice::kAuto, true, "dumb", nullptr, false, false},
      {ColourChoice::kAuto, true, "", nullptr, false, false},
      {ColourChoice::kAuto, true, nullptr, nullptr, false, false},
      {ColourChoice::kAuto, false, "xterm", nullptr, false, false},
      {ColourChoice::kAuto, true, "xterm", nullptr, true, false},
      {ColourChoice::kAlways, false, nullptr, "1", false, true},
      {ColourChoice::kAlways, false, "dumb", nullptr, true, true},
      {ColourChoice::kNever, true, "xterm", nullptr, false, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ColourWanted(c.choice, c.terminal, c.term, c.no_color, c.windows), c.wanted)
        << static_cast<int>(c.choice) << " " << c.terminal << " " << (c.term ? c.term : "-")
        << " " << (c.no_color ? c.no_color : "-") << " " << c.windows;
}

// The escape bytes taken out, every line reads as it was.
std::string Plain(std::string text) {
  // A sequence runs from ESC to the next m, that letter included, hence the + 1: "\x1b[32m" takes
  // out five characters. This relies on each sequence being a colour one that ends in m.
  for (std::size_t at; (at = text.find("\x1b[")) != std::string::npos;)
    text.erase(at, text.find('m', at) - at + 1);
  return text;
}

// Headings and verdict lines are painted whole, summary and table lines only at the words that
// count. A count of zero stays plain: "0 failed" has no colour where "2 failed" is red.
TEST(ConsoleColour, VerdictsArePaintedAndNothingElse) {
  const std::string error = std::string("[") + velmo::config::kErrorCaption + "] text";
  const struct {
    std::string line;
    std::string painted;
  } cases[] = {
      {"== /dev/ttyUSB0: configured ==", "\x1b[32m== /dev/ttyUSB0: configured ==\x1b[0m"},
      {"== COM3: configured, advisory ==", "\x1b[33m== COM3: configured, advisory ==\x1b[0m"},
      {"== COM3: failed ==", "\x1b[31m== COM3: failed ==\x1b[0m"},
      {"verdict: ready to be called", "\x1b[32mverdict: ready to be called\x1b[0m"},
      {"verdict: not ready: SIM PIN", "\x1b[33mverdict: not ready: SIM PIN\x1b[0m"},
      {"profile: kept", "\x1b[32mprofile: kept\x1b[0m"},
      {"profile: not kept (s0)", "\x1b[31mprofile: not kept (s0)\x1b[0m"},
      {"16 modems: 14 configured, 2 failed",
       "16 modems: \x1b[32m14 configured\x1b[0m, \x1b[31m2 failed\x1b[0m"},
      {"-- 3 configured, 0 failed, 1 not kept",
       "-- \x1b[32m3 configured\x1b[0m, 0 failed, \x1b[31m1 not kept\x1b[0m"},
      {"/dev/pts/1  -  9600   failed      1.3 s  x",
       "/dev/pts/1  -  9600   \x1b[31mfailed\x1b[0m      1.3 s  x"},
      {error, "\x1b[31m[" + std::string(velmo::config::kErrorCaption) + "]\x1b[0m text"},
      {velmo::config::kSuccess, "\x1b[32m" + std::string(velmo::config::kSuccess) + "\x1b[0m"},
      // Lines that only look alike stay as they are.
      {"port  adapter  found  result  time", "port  adapter  found  result  time"},
      {"-- AT&F", "-- AT&F"},
      {"== probing ==", "== probing =="},
      {"velmo-modem-config: the modem is configured but not ready",
       "velmo-modem-config: the modem is configured but not ready"},
      {"{\"outcome\":\"configured\"}", "{\"outcome\":\"configured\"}"},
  };
  for (const auto& c : cases) {
    // With the newline at the end, the reset has to come before it, so no colour is still on when
    // the next line starts.
    EXPECT_EQ(PaintVerdicts(c.line + "\n"), c.painted + "\n") << c.line;
    EXPECT_EQ(Plain(PaintVerdicts(c.line)), c.line);
  }
}

}  // namespace
