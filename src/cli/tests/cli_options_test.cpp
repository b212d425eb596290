/*
 * Runs argument lists through the command line parser and checks what comes out: success, the
 * mode, single option values or the exact error text. A small helper gives the parser an empty
 * result for each list, so table rows share no state and may stand in any order. The tables cover
 * accepted combinations, refused ones, repeated options and control bytes in messages. The last
 * test works the other way round: it takes the usage lines apart, turns them back into arguments
 * and expects the parser to accept them, so usage text and parser have to change together.
 */
#include "cli/cli_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// What one parse came to. Mode and values are read only after ok was asserted; error is compared
// for refused lists and printed when a list was refused against expectation.
struct Parsed {
  bool ok;
  velmo::cli::CliOptions options;
  std::string error;
};

// The platform is an argument and not taken from the build, so nearly all lists are parsed by the
// non-Windows rules wherever the tests run, and a single case asks for the Windows ones.
Parsed Parse(const std::vector<std::string>& args, bool windows = false) {
  Parsed p{};
  p.ok = velmo::cli::ParseCliOptions(args, windows, &p.options, &p.error);
  return p;
}

// Used for failure messages only. Nothing is quoted, so an empty value, as in --log-dir "", shows
// up merely as a trailing space.
std::string Joined(const std::vector<std::string>& args) {
  std::string out;
  for (const std::string& a : args) out += (out.empty() ? "" : " ") + a;
  return out;
}

// An explicit mode option outranks what --port auto would choose: alone, auto gives kAuto, but
// with --inspect the mode stays kInspect. No arguments at all is a valid list too and means
// kConfigure.
TEST(CliOptions, EachAcceptedCombinationReachesItsMode) {
  const struct {
    std::vector<std::string> args;
    velmo::cli::CliMode mode;
  } cases[] = {
      {{}, velmo::cli::CliMode::kConfigure},
      {{"--port", "3", "--rate", "4800", "--check", "--require-ready", "--report", "r.jsonl",
        "--verbose"},
       velmo::cli::CliMode::kConfigure},
      {{"--device", "/dev/ttyUSB0"}, velmo::cli::CliMode::kConfigure},
      {{"--port", "auto", "--device", "/dev/ttyUSB0", "--device", "/dev/ttyUSB1", "--check",
        "--require-ready"},
       velmo::cli::CliMode::kAuto},
      {{"--all", "--device", "/dev/ttyUSB0", "--device", "/dev/ttyUSB1", "--rate", "2400",
        "--check", "--report", "r.jsonl", "--verbose"},
       velmo::cli::CliMode::kAll},
      {{"--all", "--all"}, velmo::cli::CliMode::kAll},
      {{"--watch", "--port", "3"}, velmo::cli::CliMode::kWatch},
      {{"--inspect", "--port", "auto", "--device", "/dev/a", "--device", "/dev/b", "--json",
        "--report", "r.jsonl", "--verbose"},
       velmo::cli::CliMode::kInspect},
      {{"--inspect", "--port", "4"}, velmo::cli::CliMode::kInspect},
      {{"--list-ports"}, velmo::cli::CliMode::kListPorts},
      {{"--list-ports", "--json"}, velmo::cli::CliMode::kListPorts},
      {{"--export-csv", "r.jsonl"}, velmo::cli::CliMode::kExportCsv},
      {{"--json", "--inspect"}, velmo::cli::CliMode::kInspect},  // the order does not matter
      // --help and --version win over anything, even what is refused.
      {{"-h"}, velmo::cli::CliMode::kHelp},
      {{"--all", "--watch", "--help"}, velmo::cli::CliMode::kHelp},
      {{"-V"}, velmo::cli::CliMode::kVersion},
      {{"--list-ports", "--rate", "4800", "--version"}, velmo::cli::CliMode::kVersion},
  };
  for (const auto& c : cases) {
    // A refused row ends the whole test here, since its mode would mean nothing; a wrong mode is
    // only noted and the rows after it still run.
    const Parsed p = Parse(c.args);
    ASSERT_TRUE(p.ok) << Joined(c.args) << ": " << p.error;
    EXPECT_EQ(p.options.mode, c.mode) << Joined(c.args);
  }
}

// Two clashing modes are named in the order they were typed, so both orders have a row, while
// --port auto is named first wherever it stands. Some rows break more than one rule and so fix
// which is reported: with --port auto and --port 300 the clash is named, not the range.
TEST(CliOptions, EachRefusedCombinationNamesBothOptions) {
  const struct {
    std::vector<std::string> args;
    // The whole message, compared character by character: a reworded error in the parser needs the
    // same change here.
    const char* error;
  } cases[] = {
      // Modes are exclusive.
      {{"--all", "--watch"}, "--all and --watch do not go together"},
      {{"--watch", "--all"}, "--watch and --all do not go together"},
      {{"--inspect", "--all"}, "--inspect and --all do not go together"},
      {{"--list-ports", "--inspect"}, "--list-ports and --inspect do not go together"},
      {{"--all", "--port", "auto"}, "--port auto does not go with --all"},
      {{"--port", "auto", "--watch"}, "--port auto does not go with --watch"},
      // Each option belongs to the modes where it means something.
      {{"--list-ports", "--check"}, "--check does not go with --list-ports"},
      {{"--list-ports", "--rate", "4800"}, "--rate does not go with --list-ports"},
      {{"--list-ports", "--verbose"}, "--verbose does not go with --list-ports"},
      {{"--list-ports", "--port", "3"}, "--port does not go with --list-ports"},
      {{"--list-ports", "--report", "r"}, "--report does not go with --list-ports"},
      {{"--list-ports", "--device", "/dev/x"}, "--device does not go with --list-ports"},
      {{"--list-ports", "--port", "auto"}, "--port auto does not go with --list-ports"},
      {{"--inspect", "--rate", "4800"}, "--rate does not go with --inspect"},
      {{"--inspect", "--check"}, "--check does not go with --inspect"},
      {{"--all", "--json"}, "--json does not go with --all"},
      {{"--port", "auto", "--json"}, "--json does not go with --port auto"},
      {{"--watch", "--require-ready", "--check"}, "--require-ready does not go with --watch"},
      {{"--json"}, "--json needs --inspect or --list-ports"},
      {{"--require-ready"}, "--require-ready needs --check"},
      {{"--export-csv", "r", "--all"}, "--export-csv and --all do not go together"},
      {{"--port", "auto", "--bell"}, "--bell does not go with --port auto"},
      {{"--list-ports", "--color"}, "--color does not go with --list-ports"},
      {{"--color=blue"}, "bad value \"blue\" for --color (auto, always or never)"},
      {{"--color="}, "--color= needs a value (or leave out the =)"},
      {{"--log-dir", ""}, "--log-dir needs a folder"},
      {{"--export-csv", "r", "--json"}, "--json does not go with --export-csv"},
      {{"--export-csv", "r", "--port", "3"}, "--port does not go with --export-csv"},
      {{"--export-csv", "r", "--report", "s"}, "--report does not go with --export-csv"},
      {{"--export-csv", ""}, "--export-csv needs a file name"},
      {{"--export-csv"}, "--export-csv needs a value"},
      // Two answers to which port, in either order and with any mode.
      {{"--port", "auto", "--port", "3"},
       "--port auto and --port 3 do not go together (give --port once)"},
      {{"--port", "3", "--port", "auto"},
       "--port auto and --port 3 do not go together (give --port once)"},
      {{"--inspect", "--port", "auto", "--port", "300"},
       "--port auto and --port 300 do not go together (give --port once)"},
      // How many ports.
      {{"--device", "/dev/a", "--device", "/dev/b"},
       "--device more than once needs --port auto, --all or --watch"},
      {{"--inspect", "--device", "/dev/a", "--device", "/dev/b"},
       "--device more than once needs --port auto, --all or --watch"},
      {{"--all", "--port", "3", "--device", "/dev/a"},
       "--port N and --device do not go together with --all or --watch"},
      {{"--watch", "--port", "0"}, "--port takes 1 to 255 (or auto)"},
      // Words and values.
      {{"-x"}, "unknown option -x"},
      {{"--ports"}, "unknown option --ports"},
      {{"auto"}, "unexpected argument auto"},
      {{"--check=yes"}, "--check takes no value"},
      {{"--rate"}, "--rate needs a value"},
      {{"--port", "three"}, "bad value \"three\" for --port (a number) or auto"},
  };
  for (const auto& c : cases) {
    const Parsed p = Parse(c.args);
    EXPECT_FALSE(p.ok) << Joined(c.args);
    EXPECT_EQ(p.error, c.error) << Joined(c.args);
  }
}

// Options that take a value may stand once, even if the value is the same both times (--rate 2400
// --rate=2400) or left out the first time (--verify --verify=reset). Two times auto is a plain
// repeat, unlike auto with a number, which has its own message in the table above. Repeating the
// same device path is accepted.
TEST(CliOptions, AValueGivenTwiceIsRefusedAndDevicesStillRepeat) {
  const struct {
    std::vector<std::string> args;
    const char* error;  // nullptr: accepted
  } cases[] = {
      {{"--rate", "2400", "--rate", "4800"}, "--rate given more than once"},
      {{"--rate", "2400", "--rate=2400"}, "--rate given more than once"},
      {{"--report", "a", "--report", "b"}, "--report given more than once"},
      {{"--port", "3", "--port", "4"}, "--port given more than once"},
      {{"--port", "auto", "--port", "auto"}, "--port given more than once"},
      {{"--verify", "--verify=reset"}, "--verify given more than once"},
      {{"--all", "--device", "/dev/a", "--rate", "9600", "--all", "--report", "r", "--rate",
        "2400"},
       "--rate given more than once"},
      // A flag said twice means what it means once.
      {{"--check", "--check", "--verbose", "--verbose"}, nullptr},
      {{"--all", "--device", "/dev/a", "--device", "/dev/b", "--device", "/dev/c"}, nullptr},
      {{"--watch", "--device", "/dev/a", "--device", "/dev/a"}, nullptr},
  };
  for (const auto& c : cases) {
    const Parsed p = Parse(c.args);
    EXPECT_EQ(p.ok, c.error == nullptr) << Joined(c.args) << ": " << p.error;
    // An accepted row has no text to compare, and comparing a std::string with a null pointer is
    // undefined, so the check must stay behind this test.
    if (c.error) {
      EXPECT_EQ(p.error, c.error) << Joined(c.args);
    }
  }
}

// Bytes that could steer a terminal must come back in brackets, as hex or as a short name: ESC as
// [1B], carriage return as [CR], with the printable rest unchanged. The literal "\x9b" "31m" is
// split because a hex escape takes every hex digit that follows, so "\x9b31m" would be read as the
// single number 9b31, too large for a char.
TEST(CliOptions, ControlBytesOfWhatWasTypedAreNotEchoed) {
  const struct {
    std::vector<std::string> args;
    const char* error;
  } cases[] = {
      {{"--rate", "96\x1b[2J00"}, "bad value \"96[1B][2J00\" for --rate (a number)"},
      {{"--port", "3\r"}, "bad value \"3[CR]\" for --port (a number) or auto"},
      {{"--verify=\x07x"}, "bad value \"[07]x\" for --verify (soft or reset)"},
      {{"--\x1b]0;owned\x07"}, "unknown option --[1B]]0;owned[07]"},
      {{"\x9b" "31m"}, "unexpected argument [9B]31m"},
  };
  for (const auto& c : cases) {
    const Parsed p = Parse(c.args);
    EXPECT_FALSE(p.ok) << Joined(c.args);
    EXPECT_EQ(p.error, c.error) << Joined(c.args);
  }
  // A network port's name goes to its own parser: its message too.
  const Parsed url = Parse({"--device", "rfc2217://ho\x1bst:1/\n"});
  EXPECT_FALSE(url.ok);
  // Only the absence of control bytes is checked, not the wording, which belongs to the other
  // parser.
  for (char ch : url.error) {
    // Where char is signed, a byte of 0x80 or more is negative and would fail the comparison with
    // 0x20, hence the cast.
    EXPECT_TRUE(static_cast<unsigned char>(ch) >= 0x20 && ch != 0x7f) << url.error;
  }
}

TEST(CliOptions, ValuesReachTheOptions) {
  Parsed p = Parse({"--port=7", "--rate=2400", "--report=r.jsonl"});
  ASSERT_TRUE(p.ok) << p.error;
  // Ports are typed from 1 and held from 0, so 7 becomes 6.
  EXPECT_EQ(p.options.port_index, 6);
  // Rates are held as a position, too: 2400 is the first of the three the usage text lists, so it
  // becomes 0.
  EXPECT_EQ(p.options.rate_index, 0);
  EXPECT_EQ(p.options.report, "r.jsonl");
  p = Parse({"--export-csv=batch.jsonl"});
  ASSERT_TRUE(p.ok) << p.error;
  EXPECT_EQ(p.options.export_csv, "batch.jsonl");
  // Out of range is not malformed: the run shows its own text for it.
  p = Parse({"--port", "300", "--rate", "1200"});
  ASSERT_TRUE(p.ok) << p.error;
  // The parse succeeds and -1 marks the value as outside the choices: 300 is above the highest
  // port, 255, and 1200 is none of the three rates.
  EXPECT_EQ(p.options.port_index, -1);
  EXPECT_EQ(p.options.rate_index, -1);
  // On Windows a single --device names the COM port.
  p = Parse({"--device", "COM12"}, true);
  ASSERT_TRUE(p.ok) << p.error;
  EXPECT_EQ(p.options.port_index, 11);
  // The name has become an index, COM12 giving 11, and must not stay in the device list as well,
  // or the port would be selected in two ways.
  EXPECT_TRUE(p.options.devices.empty());
}

TEST(CliOptions, UsageShowsEachModeWithTheOptionsItTakes) {
  const std::vector<std::string> lines = velmo::cli::CliUsageLines();
#ifdef _WIN32
  ASSERT_EQ(lines.size(), 8u);
  const std::string profile_options;
#else
  // Asserted and not just expected, because the fixed indexes below would read past the end of a
  // shorter list.
  ASSERT_EQ(lines.size(), 9u);
  EXPECT_EQ(lines[7],
            "velmo-modem-config --plan [--port N|auto] [--device PATH ...] "
            "[--rate 2400|4800|9600] [--force] [--profile FILE] [--verbose] [--log-dir DIR] "
            "[--color[=auto|always|never]] [--json]");
  // The trailing space belongs to the value: with the empty string of the Windows branch, the line
  // for --all then joins up without a double space.
  const std::string profile_options = "[--profile FILE] [--if-needed] ";
#endif
  EXPECT_EQ(lines[6], "velmo-modem-config --export-csv REPORT");
  EXPECT_EQ(lines[4],
            "velmo-modem-config --inspect [--port N|auto] [--device PATH ...] [--report FILE] "
            "[--force] [--verbose] [--log-dir DIR] [--color[=auto|always|never]] [--json]");
  EXPECT_EQ(lines[5], "velmo-modem-config --list-ports [--json]");
  EXPECT_EQ(lines[2],
            "velmo-modem-config --all [--port N | --device PATH ...] [--rate 2400|4800|9600] "
            "[--check] [--verify[=soft|reset]] [--report FILE] [--force] "
            "[--pin-file FILE | --ask-pin] [--disable-pin] " + profile_options + "[--verbose] "
            "[--log-dir DIR] [--color[=auto|always|never]] [--bell]");
  // Every usage line's options, each with its first value or alternative,
  // are accepted together.
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
    std::vector<std::string> args;
    // What is left starts with the space after the program name; the splitting below drops empty
    // words, so that does no harm.
    std::string rest = lines[i].substr(std::string("velmo-modem-config").size());
    // Alternatives between whole options are cut first, up to but not including the bracket:
    // "[--port N | --device PATH ...]" becomes "[--port N]". Only a bar with spaces around it
    // counts, so "2400|4800|9600" is left for the word splitting. Each cut removes the bar it
    // found, so the search can start anew until none is left.
    for (std::size_t at; (at = rest.find(" | ")) != std::string::npos;)
      rest.erase(at, rest.find(']', at) - at);  // "[A | B]": A
    std::string word;
    // Words are stored when a separator follows, so a space is added to flush the last one, such
    // as REPORT after --export-csv. Traced: "[--verify[=soft|reset]]" first stores --verify at the
    // inner bracket, then "=soft|reset" is cut at its bar and appended, giving --verify=soft.
    // "[--rate 2400|4800|9600]" gives --rate and 2400.
    for (char c : rest + " ") {
      if (c == ' ' || c == '[' || c == ']') {
        // "--verify[=soft|reset]": the value belongs to the option before.
        if (!word.empty() && word[0] == '=' && !args.empty())
          args.back() += word.substr(0, word.find('|'));
        else if (!word.empty() && word != "...")
          args.push_back(word.substr(0, word.find('|')));
        // Cleared for the dropped words as well; otherwise "..." would run into the next option.
        word.clear();
      } else {
        word += c;
      }
    }
    // Placeholders get values the parser takes.
    for (std::string& a : args) {
      // Only whole words are replaced, and "N|auto" has already been cut to N by now. The number
      // has to lie within 1 to 255 to be a usable port.
      if (a == "N") a = "2";
      else if (a == "PATH") a = "/dev/ttyUSB0";
      else if (a == "FILE" || a == "REPORT") a = "r.jsonl";
      else if (a == "DIR") a = "logs";
    }
    const Parsed p = Parse(args);
    EXPECT_TRUE(p.ok) << lines[i] << ": " << p.error;
  }
}

}  // namespace
