/*
 * Turns the command line into a CliOptions, and builds the usage lines, the option texts and the
 * help from the same table. A row of the table says in which modes an option means something,
 * which mode it chooses, and how its value is stored. Parsing runs the rows' functions argument by
 * argument, then settles the one mode, then checks the combinations; the full options reach the
 * caller after the last check. Error text is escaped on its way out. A new option therefore starts
 * as a new row, and its place there decides where the help shows it.
 */
#include "cli/cli_options.h"

#include <cerrno>
#include <climits>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "base/byte_text.h"
#include "base/shell_words.h"
#include "config/modem_config.h"
#include "config/verify/profile_verify.h"
#include "serial/serial_ops_factory.h"
#include "velmo_version.h"

namespace velmo::cli {

const char kToolVersion[] = VELMO_VERSION_DISPLAY;
const char kCliVersion[] = "velmo-modem-config " VELMO_VERSION_LINE "\n";

namespace {

// Kept as three results because callers treat them differently: text that is no number is refused
// at once, while a number too large for long can still be stored as "no such port" or "no such
// rate".
enum class Number { kOk, kOutOfRange, kMalformed };

// A decimal integer with an optional sign. Values beyond long are out of
// range, not malformed: "--port 99999999999" is a port that does not exist.
Number ParseNumber(const std::string& text, long* value) {
  // Steps over one sign. A text that is empty or holds a sign alone has no digits left and is
  // malformed.
  std::size_t i = (!text.empty() && (text[0] == '-' || text[0] == '+')) ? 1 : 0;
  if (i == text.size()) return Number::kMalformed;
  // Every character is checked before the conversion, since strtol itself would accept leading
  // blanks and stop quietly at trailing letters: " 3" and "3x" would both pass as 3.
  for (std::size_t j = i; j < text.size(); ++j)
    if (text[j] < '0' || text[j] > '9') return Number::kMalformed;
  // strtol sets errno on overflow but does not clear it on success, so an ERANGE left from an
  // earlier call would make a good number look out of range.
  errno = 0;
  *value = std::strtol(text.c_str(), nullptr, 10);
  return errno == ERANGE ? Number::kOutOfRange : Number::kOk;
}

// The position of the rate in kTargetRates, or -1 when it is not there. The index, not the rate,
// is what the options carry, so the order of that table matters to whoever reads it.
int RateIndex(long rate) {
  int index = 0;
  for (DWORD r : config::kTargetRates) {
    if (static_cast<long>(r) == rate) return index;
    ++index;
  }
  return -1;
}

// The modes, as bits: which an option belongs to, and which one a command
// line has chosen.
enum ModeBit : unsigned {
  // The bit for a command line that chooses no mode. No row selects it, which is why SelectorOf
  // falls back to "a single run" for it.
  kOne = 1u << 0,      // a single run on one port
  kAuto = 1u << 1,     // --port auto
  kAll = 1u << 2,      // --all
  kWatch = 1u << 3,    // --watch
  kInspect = 1u << 4,  // --inspect
  kList = 1u << 5,     // --list-ports
  // The bits from kAuto up to this one must stay adjacent and in rising order, because ModesNamed
  // walks them by shifting.
  kExport = 1u << 6,   // --export-csv
#ifndef _WIN32
  kPlan = 1u << 7,     // --plan
#else
  // With no bit set, a row's mask can go on naming kPlan here and a test against it matches
  // nothing. CliUsageLines skips the zero when it goes through the modes.
  kPlan = 0,           // not on this system
#endif
  kRuns = kOne | kAuto | kAll | kWatch,
  // Also serves as a mark: CliUsageLines leaves a row with exactly this mask out of the modes'
  // lines, as it is shown on the closing line instead.
  kEvery = kRuns | kInspect | kList | kExport | kPlan,
};

// What the rows' functions fill while the arguments are read. It is the parser's own copy, so a
// command line that fails halfway leaves the caller's options as they were.
struct ParseState {
  CliOptions o;
  bool help = false, version = false;
  // --port as a number, as given ("3"), beside --port auto: two answers to
  // which port, whichever came last.
  std::string port_number_given;
  // Kept beside o.port_auto because a later --port N clears that one. This flag stays set, so the
  // pair is found whichever came first.
  bool port_auto_given = false;
};

// One row of the option table. The parser, the usage lines, the help and the error messages all
// read it, so a change to a row shows in each of them. One option may have several rows, told
// apart by a literal value, as --port N and --port auto are.
struct OptionSpec {
  const char* name;
  const char* short_name;  // "-h", or nullptr
  // The value as the synopsis shows it; nullptr for a flag. A lower-case
  // word ("auto") is a value of its own: the row documents the option with
  // that value, and the modes it belongs to are that row's.
  const char* value;
  // Checked after all arguments are read, when the mode is known; an option outside its modes is
  // an error, not ignored.
  unsigned modes;     // where the option means something
  // Two options with different modes here exclude each other, except that kAuto gives way: --port
  // auto beside --inspect leaves the mode at --inspect.
  unsigned selects;   // the mode it chooses; 0 when it chooses none
  // Also a parsing rule: where this is 0, an option that takes a value, or may take one, is
  // refused the second time it is given.
  unsigned repeats;   // the modes whose usage line shows it as given more than once
  // The modes in which it and the next option of the mode exclude each
  // other: "[--port N | --device PATH ...]".
  unsigned excludes_next;
  const char* text;   // what it does, for --help, the manual page and the readme
  // Applies the option; false with *error set when its value is bad.
  bool (*apply)(ParseState& st, const std::string& value, bool windows,
                std::string* error);
  // For a flag that may take a value, only as --name=value: that value as
  // the synopsis shows it ("soft|reset"); nullptr for any other option.
  const char* optional_value = nullptr;
};

// Reads a number for an option and refuses only what is no number. For one beyond long it returns
// true with *in_range false and *n at the limit of long, so a caller must look at *in_range before
// it uses *n.
bool ApplyNumber(const std::string& name, const std::string& value,
                 long* n, bool* in_range, std::string* error) {
  const Number parsed = ParseNumber(value, n);
  if (parsed == Number::kMalformed) {
    *error = "bad value \"" + value + "\" for " + name + " (a number)";
    return false;
  }
  *in_range = parsed == Number::kOk;
  return true;
}

// Serves both --port rows, so the value decides here. "auto" turns the search on. A number is
// stored even when no such port exists; the index of -1 then tells later code so.
bool ApplyPort(ParseState& st, const std::string& v, bool, std::string* e) {
  if (v == "auto") {
    st.o.port_auto = true;
    st.port_auto_given = true;
    return true;
  }
  long n = 0;
  bool in_range = false;
  if (!ApplyNumber("--port", v, &n, &in_range, e)) {
    *e += " or auto";
    return false;
  }
  // The later of the two wins for the moment. A command line with both is refused once all
  // arguments are read, by way of the two "given" fields.
  st.o.port_auto = false;
  st.o.port_given = true;
  st.port_number_given = v;
  // A number beyond long, in either direction, is stored as LONG_MAX, which is no valid port
  // number either.
  st.o.port = in_range ? n : LONG_MAX;
  // The index counts from 0: "3" gives port 3 and index 2, "255" gives 254, while "0" and "256"
  // give -1.
  st.o.port_index = in_range && n >= 1 && n <= 255 ? static_cast<int>(n - 1) : -1;
  return true;
}

// The assignment is meant: it sets the flag and its value, true, is the "no error" that a row's
// function has to return.
bool SetFlag(bool* flag) { return *flag = true; }

// The order counts. Usage lines and help follow it, and CliUsageLines joins a row to the one
// before it: the two --port rows must stay neighbours to share a bracket, and --device must follow
// them as the option that --port N excludes with --all and --watch.
const OptionSpec kOptions[] = {
    {"--port", nullptr, "N", kOne | kAll | kWatch | kInspect | kPlan, 0, 0, kAll | kWatch,
     "COM port number, 1 to 255 (default 1); on Linux COM N is /dev/ttyS<N-1>. With --all "
     "or --watch it narrows the ports looked at to COM N",
     ApplyPort},
    {"--port", nullptr, "auto", kAuto | kInspect | kPlan, kAuto, 0, 0,
     "find the port with the modem among the serial ports that are present and not busy "
     "(or among the --device paths), probing every one at once and sending only \"AT\", "
     "then configure it; more than one answering is an error (exit status 2) and nothing "
     "is configured",
     ApplyPort},
    {"--device", nullptr, "PATH", kOne | kAuto | kAll | kWatch | kInspect | kPlan, 0,
     kAuto | kAll | kWatch | kInspect | kPlan, 0,
     "the tty that stands for the port, such as /dev/ttyUSB0, a /dev/serial/by-id link or "
     "a pseudo-terminal; on Windows a COM name (COM7, \\\\.\\COM12); on both a network "
     "serial port, rfc2217://HOST:PORT (see below). Given more than once "
     "(with --port auto, --all, --watch or --inspect --port auto): the ports to look at, "
     "exactly",
     [](ParseState& st, const std::string& v, bool windows, std::string* e) {
       // The argument "windows" picks the syntax, not the system the program was built for, so
       // either syntax can be parsed on either system. The parser's reason is kept and gets the
       // option's name in front.
       serial::PortName name;
       if (!serial::ParsePortName(v, &name, e,
                                 windows ? serial::PortSyntax::kWindows
                                         : serial::PortSyntax::kPosix)) {
         *e = "--device " + *e;
         return false;
       }
       // Collects the paths in the order given. Whether more than one is allowed depends on the
       // mode, which is not known yet, so ParseArguments checks the count later.
       st.o.devices.push_back(name);
       return true;
     }},
    {"--rate", nullptr, "2400|4800|9600", kRuns | kPlan, 0, 0, 0,
     "line rate of the metering computer, which the modem is set to (default 9600)",
     [](ParseState& st, const std::string& v, bool, std::string* e) {
       long n = 0;
       bool in_range = false;
       if (!ApplyNumber("--rate", v, &n, &in_range, e)) return false;
       // A number that is no target rate is not an error here: the index becomes -1 and parsing
       // goes on. Code that uses the index has to check it first.
       st.o.rate_index = in_range ? RateIndex(n) : -1;
       st.o.rate_given = true;
       return true;
     }},
    {"--first-rate", nullptr, "RATE", kRuns | kInspect, 0, 0, 0,
     "the probe walk tries this rate first, then the others in their usual order "
     "(9600, 19200, 2400, 4800, 300, 600, 1200, 14400, 28800, 38400, 57600, 115200): a "
     "bench whose modems leave the factory at 115200 finds each about 10 s sooner",
     [](ParseState& st, const std::string& v, bool, std::string* e) {
       long n = 0;
       bool in_range = false;
       if (!ApplyNumber("--first-rate", v, &n, &in_range, e)) return false;
       // Gathers the rates passed over on the way. When none matches, it holds the whole list for
       // the error message, so the message follows the table by itself.
       std::string rates;
       // The table ends with a 0, not with a count; a rate added to it must go before that 0.
       for (const DWORD* r = config::kProbeRates; *r != 0; ++r) {
         if (in_range && static_cast<long>(*r) == n) {
           st.o.first_rate = *r;
           return true;
         }
         rates += (rates.empty() ? "" : ", ") + std::to_string(*r);
       }
       *e = "bad value \"" + v + "\" for --first-rate (one of the rates the walk tries: " +
            rates + ")";
       return false;
     }},
    {"--check", nullptr, nullptr, kRuns, 0, 0, 0,
     "after a success, read the modem's identity, SIM card, signal and network "
     "registration, and say whether it is ready to be called; it changes nothing in the "
     "modem and, without --require-ready, never changes the exit status",
     [](ParseState& st, const std::string&, bool, std::string*) { return SetFlag(&st.o.check); }},
    {"--require-ready", nullptr, nullptr, kOne | kAuto, 0, 0, 0,
     "with --check: exit status 1 when the check's verdict is not \"ready to be called\" "
     "(the verdict line says what stands in the way)",
     [](ParseState& st, const std::string&, bool, std::string*) {
       return SetFlag(&st.o.require_ready);
     }},
    {"--verify", nullptr, nullptr, kRuns, 0, 0, 0,
     "after a success (and the check), prove that the modem comes back with what AT&W "
     "stored: soft (the default) sends ATZ, reset restarts the modem with AT+CFUN=1,1 and "
     "waits up to 30 s for it at the target rate (RDY, ^SYSSTART or an answer to AT). Then, "
     "at the target rate, a bare AT (echo off?), ATS0? (1?), AT+IPR? (the target rate; 0 "
     "is autobaud) and AT&V where the modem has it (&D0, &S0); a modem silent there is "
     "looked for with \"AT\" alone at every probe rate. One line per setting, then the "
     "verdict: kept, not kept with each setting that differs (exit status 1), or unknown "
     "where an answer was ERROR or missing; with --all and --watch a column of the "
     "summary. Nothing is stored. power (Linux only) cuts the modem's power with "
     "--power-command instead of the restart",
     [](ParseState& st, const std::string& v, bool windows, std::string* e) {
       // An empty value means a bare --verify, as "--verify=" was refused before this is called.
       // The Windows test for "power" below has to stay ahead of the plain one, which would
       // otherwise accept it there.
       if (v.empty() || v == "soft") {
         st.o.verify = CliOptions::Verify::kSoft;
       } else if (v == "reset") {
         st.o.verify = CliOptions::Verify::kReset;
       } else if (v == "power" && windows) {
         *e = "--verify=power is not available on Windows (no power command runs there)";
         return false;
       } else if (v == "power") {
         st.o.verify = CliOptions::Verify::kPower;
       } else {
         *e = "bad value \"" + v + "\" for --verify (soft, reset or power)";
         return false;
       }
       return true;
     },
     "soft|reset|power"},
    {"--boot-wait", nullptr, "S", kRuns, 0, 0, 0,
     "with --verify=reset or --verify=power: how long the restarted modem is given to be "
     "back at the target rate, 1 to 600 seconds (default 30), for modems that take longer "
     "to boot; after a power cut counted from the power command's end. A modem "
     "silent through the wait and through the walk after it did not come back: its "
     "profile is unknown, not \"not kept\", since nothing read differs",
     [](ParseState& st, const std::string& v, bool, std::string* e) {
       long n = 0;
       bool in_range = false;
       // Unlike --port and --rate, a number out of range is refused at once, with the same message
       // as text that is no number. The order of the tests matters: n is compared after it is
       // known to have been read. The upper limit comes from kMaxBootWaitMs, while the message
       // spells out 600, so the two have to be changed together.
       if (!ApplyNumber("--boot-wait", v, &n, &in_range, e) || !in_range || n < 1 ||
           n > static_cast<long>(config::verify::kMaxBootWaitMs / 1000)) {
         *e = "bad value \"" + v + "\" for --boot-wait (seconds, 1 to 600)";
         return false;
       }
       // At least 1 here, which lets ParseArguments take any value above 0 as "the option was
       // given".
       st.o.boot_wait_s = n;
       return true;
     }},
    {"--power-command", nullptr, "CMD", kRuns, 0, 0, 0,
     "with --verify=power: the command that cuts the modem's power and gives it back (a "
     "switchable USB hub's uhubctl, a relay board's tool), given as one argument. It is "
     "split into words as a shell splits them ('...', \"...\", backslashes) but run "
     "without a shell, found on PATH: nothing is expanded, and $, `, |, ;, &, <, >, (, ) "
     "outside quotes, or # and ~ beginning a word, are refused (exit status 2). {port} "
     "in a word becomes the port's device (the path as given, /dev/ttyS<N-1> for --port "
     "N), {imei} the modem's IMEI where it was "
     "read (with --check), each inside its word. The port is let go while it runs; its "
     "standard input and output are the null device. It is given 30 s, then killed with "
     "its process group; an exit status other than 0 leaves the profile unknown, with "
     "the last line of its standard error. Then the modem is waited for (--boot-wait) "
     "and read back as after reset, and the verdict says \"after a power cut\". Not on "
     "Windows",
     [](ParseState& st, const std::string& v, bool windows, std::string* e) {
       if (windows) {
         *e = "--power-command is not available on Windows (no power command runs there)";
         return false;
       }
       std::string why;
       // Split while parsing, so that a bad command is told before any port is touched. The
       // options hold the words, not the text, and {port} and {imei} are still in them as typed.
       if (!base::SplitShellWords(v, &st.o.power_command, &why)) {
         *e = "bad value for --power-command: " + why;
         return false;
       }
       // A command of nothing but blanks splits without an error into no words, so it has to be
       // caught here.
       if (st.o.power_command.empty()) {
         *e = "--power-command needs a command";
         return false;
       }
       // Lets the checks between options tell whether a command came, whichever of --verify=power
       // and --power-command stands first.
       st.o.power_command_given = true;
       return true;
     }},
    {"--call-test", nullptr, nullptr, kOne | kAuto | kAll, 0, 0, 0,
     "after a success (and the check and verification when asked), a real data call to "
     "the modem from a second modem on the bench (--caller): the caller dials "
     "ATD<number>, the modem must ring and answer by itself, nothing being sent to it "
     "from the dial to its CONNECT (before the dial AT+CRC=1 where it reads 0, so that a "
     "voice call shows, put back after); a short pattern then passes each way as data, "
     "the caller hangs up (+++, "
     "ATH) and the modem must report NO CARRIER and answer AT. The call has 60 s to "
     "connect, the whole test at most 80 s. The verdict: answered (the rate and the time "
     "to connect), not answered with what was seen (no ring, busy, rings without an "
     "answer, a voice call, NO CARRIER right after the answer, data changed; exit status "
     "1), or unknown (the caller failed, with its own line). With --all each modem in "
     "turn with the one caller, and a column of the summary",
     [](ParseState& st, const std::string&, bool, std::string*) {
       return SetFlag(&st.o.call_test);
     }},
    {"--caller", nullptr, "PATH", kOne | kAuto | kAll, 0, 0, 0,
     "with --call-test: the caller's port, as --device takes it (a tty or "
     "rfc2217://HOST:PORT), found at its rate by the same walk; never configured, and "
     "never one of the ports --all looks at",
     [](ParseState& st, const std::string& v, bool windows, std::string* e) {
       // Parsed into the same type as a --device path, so that ParseArguments can compare the two
       // and refuse a caller that is also the modem under test.
       if (!serial::ParsePortName(v, &st.o.caller, e,
                                 windows ? serial::PortSyntax::kWindows
                                         : serial::PortSyntax::kPosix)) {
         *e = "--caller " + *e;
         return false;
       }
       st.o.caller_given = true;
       return true;
     }},
    {"--number", nullptr, "NUMBER", kOne | kAuto | kAll, 0, 0, 0,
     "with --call-test: the number the caller dials (digits, a leading +, * and #); by "
     "default the card's own number where the check read it (AT+CNUM)",
     [](ParseState& st, const std::string& v, bool, std::string* e) {
       // An empty or overlong value starts out as not ok, and the loop then does not run. A digit
       // is required as well: "+" and "*#" hold only allowed characters but are refused.
       bool digits = false, ok = !v.empty() && v.size() <= 32;
       for (std::size_t i = 0; ok && i < v.size(); ++i) {
         const char c = v[i];
         digits = digits || (c >= '0' && c <= '9');
         // A plus counts only in front: "+4912" passes and "49+12" does not. The first bad
         // character ends the loop.
         ok = (c >= '0' && c <= '9') || c == '*' || c == '#' || (c == '+' && i == 0);
       }
       if (!ok || !digits) {
         *e = "bad value \"" + base::EscapedText(v) + "\" for --number (digits, a leading +, * "
              "and #, at most 32)";
         return false;
       }
       // Stored as typed, with any plus. ParseArguments takes a text that is not empty as a sign
       // that --number was given.
       st.o.call_number = v;
       return true;
     }},
    {"--report", nullptr, "FILE", kRuns | kInspect, 0, 0, 0,
     "append one JSON object per modem to FILE, one line each (JSON Lines), whole or not "
     "at all, as each run ends; --inspect appends one record of what it found. A run cut "
     "short by a signal leaves no record. The fields are listed in README",
     [](ParseState& st, const std::string& v, bool, std::string* e) {
       // "--report=" and an empty argument both get this far, because the parser only checks that
       // a value is there. The other options that name a file or folder have the same test for the
       // same reason.
       if (v.empty()) {
         *e = "--report needs a file name";
         return false;
       }
       st.o.report = v;
       return true;
     }},
    {"--force", nullptr, nullptr, kRuns | kInspect | kPlan, 0, 0, 0,
     "open a port that another program holds (or whose modem ModemManager would not let "
     "go of) all the same, with a warning, instead of refusing the run",
     [](ParseState& st, const std::string&, bool, std::string*) { return SetFlag(&st.o.force); }},
    {"--pin-file", nullptr, "FILE", kRuns, 0, 0, kRuns,
     "the SIM card's PIN, entered when the card asks for it, right after the modem is "
     "found and before AT&F: FILE holds one PIN, or lines of \"ICCID PIN\" for a batch of "
     "cards (the ICCID the card gives picks its PIN; blank lines and # comments allowed). "
     "FILE must be a regular file of yours that group and others cannot read or write "
     "(chmod 600), named itself and not through a link; otherwise, or with a bad line, "
     "nothing is run (exit status 2). The attempts left are read first: with one left, "
     "none is sent; a PIN the card refuses is never sent to it again in this run, --all "
     "or --watch; a card that wants its PUK, or none, ends the run. The PIN is never shown "
     "(AT+CPIN=\"****\" in the transcript)",
     [](ParseState& st, const std::string& v, bool, std::string* e) {
       if (v.empty()) {
         *e = "--pin-file needs a file name";
         return false;
       }
       // Keeps the name alone; the file is not opened while parsing. An empty name would look like
       // no --pin-file at all to the later checks.
       st.o.pin_file = v;
       return true;
     }},
    {"--ask-pin", nullptr, nullptr, kRuns, 0, 0, 0,
     "as --pin-file with one PIN, typed on the terminal without echo (refused when "
     "standard input is not a terminal)",
     [](ParseState& st, const std::string&, bool, std::string*) { return SetFlag(&st.o.ask_pin); }},
    {"--disable-pin", nullptr, nullptr, kRuns, 0, 0, 0,
     "with --pin-file or --ask-pin: also switch the card's PIN request off "
     "(AT+CLCK=\"SC\",0,...), so that the modem registers by itself after a power cut, "
     "confirmed by reading it back (AT+CLCK=\"SC\",2); not confirmed, the run fails",
     [](ParseState& st, const std::string&, bool, std::string*) {
       return SetFlag(&st.o.disable_pin);
     }},
#ifndef _WIN32
    {"--profile", nullptr, "FILE", kRuns | kPlan, 0, 0, 0,
     "the site's settings, a TOML file: rate (as --rate), bearer (AT+CBST, \"71,0,1\"), "
     "single_numbering (AT+CSNS, 0 to 7), flow_control (AT+IFC, \"2,2\"), framing (AT+ICF, "
     "\"3,0\") and [[extra]] tables of a vendor's commands, each with set (the command), "
     "query (its read-back) and expect (the answer line wanted). Each is sent after the "
     "ATS0? check and before AT&W, confirmed by OK and read back, or the run fails at it; "
     "--verify and --plan read them too. A file that is not TOML, has another key, a "
     "value out of range, or a command that does not start with AT, holds a control "
     "character or is longer than 255 characters is refused with its line and column, "
     "and nothing is run (exit status 2)",
     [](ParseState& st, const std::string& v, bool, std::string* e) {
       if (v.empty()) {
         *e = "--profile needs a file name";
         return false;
       }
       st.o.profile = v;
       return true;
     }},
    {"--plan", nullptr, nullptr, kPlan, kPlan, 0, 0,
     "write nothing: find the modem with the probe walk, read each setting the run makes "
     "(rate, echo, &D, &S, S0 and --profile's) with its query and AT&V, and print one line "
     "per setting on stdout, \"NAME: as wanted\" or \"NAME: CURRENT -> WANTED\" (CURRENT "
     "\"unread\" when the modem did not show it, which is never taken as wanted; "
     "\", stored X\" follows when it is as wanted in use but not in the stored profile). "
     "Exit status 0 when nothing would change, 4 when something would, 1 when no modem "
     "answers",
     [](ParseState& st, const std::string&, bool, std::string*) { return SetFlag(&st.o.plan); }},
    {"--if-needed", nullptr, nullptr, kRuns, 0, 0, 0,
     "make the plan first (as --plan) and, when every setting is as wanted in use and in "
     "the stored profile, write nothing (no AT&F, no AT&W): the outcome reads \"already as "
     "wanted; nothing written\"; otherwise the whole run. The report's record gains "
     "changed and plan",
     [](ParseState& st, const std::string&, bool, std::string*) {
       return SetFlag(&st.o.if_needed);
     }},
#endif
    {"--verbose", nullptr, nullptr, kRuns | kInspect | kPlan, 0, 0, 0,
     "also log every command sent and every byte received on stderr, each line with the "
     "milliseconds since the port's run began",
     [](ParseState& st, const std::string&, bool, std::string*) {
       return SetFlag(&st.o.verbose);
     }},
    {"--log-dir", nullptr, "DIR", kRuns | kInspect | kPlan, 0, 0, 0,
     "write each modem's transcript of each run (the lines --verbose shows, then the run's "
     "outcome) to a file of its own in DIR, a folder of yours, named by the modem's IMEI "
     "where it was read, else the port's name, and the time the run began in UTC "
     "(861234567890125-20270102T101500Z.log); a new file each time, never through a link. "
     "With --all and --watch only ports where a modem answered get one. A folder that is a "
     "link, not yours or not writable, and a file that cannot be written, are a warning; "
     "the runs go on",
     [](ParseState& st, const std::string& v, bool, std::string* e) {
       if (v.empty()) {
         *e = "--log-dir needs a folder";
         return false;
       }
       st.o.log_dir = v;
       return true;
     }},
    {"--color", nullptr, nullptr, kRuns | kInspect | kPlan, 0, 0, 0,
     "the verdicts in colour (configured and ready green, advisory yellow, failed and not "
     "kept red): auto (the default) on stdout and stderr where each is a terminal whose "
     "TERM is set and not \"dumb\", and NO_COLOR is unset or empty (on Windows never), "
     "always (also into a pipe or file; --color alone), or never. The report, the "
     "transcript files and the JSON on stdout never have colour",
     [](ParseState& st, const std::string& v, bool, std::string* e) {
       // A bare --color arrives as an empty value and means "always"; "auto" has to be written
       // out. The empty value cannot come from "--color=", which is refused earlier.
       if (v == "auto") {
         st.o.color = CliOptions::Color::kAuto;
       } else if (v.empty() || v == "always") {
         st.o.color = CliOptions::Color::kAlways;
       } else if (v == "never") {
         st.o.color = CliOptions::Color::kNever;
       } else {
         *e = "bad value \"" + v + "\" for --color (auto, always or never)";
         return false;
       }
       return true;
     },
     "auto|always|never"},
    {"--bell", nullptr, nullptr, kAll | kWatch, 0, 0, 0,
     "ring the terminal's bell (BEL on stderr, or on stdout when only that is a terminal) "
     "as each modem's run ends: once when it was configured, twice when it failed or its "
     "profile was not kept; nothing when neither is a terminal",
     [](ParseState& st, const std::string&, bool, std::string*) { return SetFlag(&st.o.bell); }},
    {"--all", nullptr, nullptr, kAll, kAll, 0, 0,
     "configure every candidate port on which a modem answers (those of --port auto, or "
     "the --device paths), all at the same time, each with its own connection; each port's "
     "lines come as one block when its run ends (on a terminal a live status line per port "
     "as well), then a summary: port, adapter, rate found, result, the run's time, the "
     "check's verdict and time with --check, and the text",
     [](ParseState&, const std::string&, bool, std::string*) { return true; }},
    {"--watch", nullptr, nullptr, kWatch, kWatch, 0, 0,
     "stay running and configure each modem once as its port appears (udev on Linux; with "
     "--device, while the path exists) and has stayed for 2 s, or starts answering (a port "
     "without a modem is probed again, with \"AT\" only, 5 s after its walk). A port away "
     "for less than 2 s is the same port; away longer, it is new when it comes back. The "
     "modem on a port is looked at every 5 s with \"AT\" alone (and AT+CGSN with --check), "
     "each given 0.5 s to answer, twice: silent for 2 s and then answering, or answering "
     "with another IMEI, it is a new modem and is run; one whose IMEI was configured before "
     "in this watch is not written again. A running tally after each block. Ctrl+C or "
     "SIGTERM ends the runs in progress, closes every port and prints the summary",
     [](ParseState&, const std::string&, bool, std::string*) { return true; }},
    {"--inspect", nullptr, nullptr, kInspect, kInspect, 0, 0,
     "find the modem with \"AT\" alone and show what it reports of itself (as --check "
     "does) and its settings (AT+IPR?, ATS0?, AT&V), without configuring it: nothing that "
     "changes a setting or the stored profile is sent",
     [](ParseState&, const std::string&, bool, std::string*) { return true; }},
    {"--list-ports", nullptr, nullptr, kList, kList, 0, 0,
     "list the serial ports present, one a line: the name to give --device, \"free\" or "
     "\"busy\" with who holds it (\"may be busy\" where a process this user cannot look "
     "into may; \"console\" for the kernel's console, probed only when named with "
     "--device), then driver, USB ids, manufacturer, product, serial number, USB location "
     "and the stable names udev made; opens none",
     [](ParseState&, const std::string&, bool, std::string*) { return true; }},
    {"--json", nullptr, nullptr, kList | kInspect | kPlan, 0, 0, 0,
     "with --list-ports or --inspect: the answer as JSON on stdout instead of lines, one "
     "object per port (--list-ports) or one object of what was found (--inspect); the "
     "fields are listed in README"
#ifndef _WIN32
     ". With --plan: one object with changed and plan"
#endif
     ,
     [](ParseState& st, const std::string&, bool, std::string*) { return SetFlag(&st.o.json); }},
    {"--export-csv", nullptr, "REPORT", kExport, kExport, 0, 0,
     "write the report file REPORT (of --report) as CSV on stdout, for a spreadsheet: a "
     "header row, then one row per record (the columns are listed in README), quoted as "
     "RFC 4180 has it; a cell that would begin with =, +, -, @, a tab or a CR gets a "
     "leading apostrophe, so that no modem's string becomes a formula. A line that is no "
     "record is skipped with a warning naming its number, and the exit status is then 1 "
     "(2 when REPORT cannot be read). Opens no port",
     [](ParseState& st, const std::string& v, bool, std::string* e) {
       if (v.empty()) {
         *e = "--export-csv needs a file name";
         return false;
       }
       // The value is the report to read, and the row also chooses the mode, so --export-csv is
       // both the selector and its own argument. CliUsageLines therefore puts REPORT right behind
       // it.
       st.o.export_csv = v;
       return true;
     }},
    {"--help", "-h", nullptr, kEvery, 0, 0, 0, "print this text and exit",
     [](ParseState& st, const std::string&, bool, std::string*) { return SetFlag(&st.help); }},
    {"--version", "-V", nullptr, kEvery, 0, 0, 0,
     "print the program's version as the dialog shows it and the package version "
     "(velmo-modem-config " VELMO_VERSION_LINE ") and exit",
     [](ParseState& st, const std::string&, bool, std::string*) {
       return SetFlag(&st.version);
     }},
};

// A word of lower-case letters: a value of its own, not a placeholder.
bool IsLiteral(const char* value) {
  // "auto" counts as literal. "N" and "PATH" do not, being upper case, nor does "2400|4800|9600",
  // whose digits and bars are no letters. A placeholder written in lower case would be taken for a
  // value the user has to type.
  if (value == nullptr || *value == '\0') return false;
  for (const char* c = value; *c; ++c)
    if (*c < 'a' || *c > 'z') return false;
  return true;
}

// The row of an option as given: the one of its literal value when there is
// one, else its general one.
const OptionSpec* FindOption(const std::string& name, const std::string* value) {
  // Remembers the first general row while the search for a literal one goes on, so a literal row
  // is found even where it comes later in the table.
  const OptionSpec* general = nullptr;
  for (const OptionSpec& option : kOptions) {
    if (name != option.name && (option.short_name == nullptr || name != option.short_name))
      continue;
    if (IsLiteral(option.value)) {
      // Without a value, literal rows cannot match: "--port" alone gives the row of "N". An option
      // with literal rows only would thus be unknown at the parser's first look, which is made
      // before the value is read.
      if (value && *value == option.value) return &option;
    } else if (general == nullptr) {
      general = &option;
    }
  }
  return general;
}

bool TakesValue(const OptionSpec& option) { return option.value != nullptr; }

// How an option is named in a message: "--port auto" for a row of its own
// value, else its name.
std::string Named(const OptionSpec& option) {
  return IsLiteral(option.value) ? std::string(option.name) + " " + option.value
                                 : std::string(option.name);
}

// The option that chooses a mode, as a message names it.
std::string SelectorOf(unsigned mode) {
  // Finds the name by looking for the row that selects the mode, so messages and usage lines keep
  // up with a renamed option. The mode passed must be a single bit, as it is compared for
  // equality.
  for (const OptionSpec& option : kOptions)
    if (option.selects == mode) return Named(option);
  return "a single run";
}

// " REPORT" after the option that chooses a mode and takes a value of the
// user's (--export-csv REPORT); nothing for the others.
std::string SelectorValue(unsigned mode) {
  // A literal value is left out here because Named has already written it; otherwise the line
  // would read "--port auto auto".
  for (const OptionSpec& option : kOptions)
    if (option.selects == mode && TakesValue(option) && !IsLiteral(option.value))
      return std::string(" ") + option.value;
  return std::string();
}

// "--list-ports or --inspect": the modes an option belongs to, by the
// options that choose them.
std::string ModesNamed(unsigned modes) {
  std::vector<std::string> names;
  // Names come in the order of the bits, not of the row's mask: kWatch | kAll still gives "--all
  // or --watch". It starts after kOne, since a single run has no option to name.
  for (unsigned bit = kAuto; bit <= kExport; bit <<= 1)
    if (modes & bit) names.push_back(SelectorOf(bit));
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // The last name is joined by "or", the ones before it by commas: three names read "--port
    // auto, --all or --watch", two have no comma, and one stands alone.
    if (i > 0) out += i + 1 == names.size() ? " or " : ", ";
    out += names[i];
  }
  return out;
}

// Goes from the parser's bits to the public enum, for one bit at a time. kOne takes the default,
// so a new mode without a case here would run as a plain configuration.
CliMode ModeOf(unsigned bit) {
  switch (bit) {
    case kAuto: return CliMode::kAuto;
    case kAll: return CliMode::kAll;
    case kWatch: return CliMode::kWatch;
    case kInspect: return CliMode::kInspect;
    case kList: return CliMode::kListPorts;
    case kExport: return CliMode::kExportCsv;
#ifndef _WIN32
    case kPlan: return CliMode::kPlan;
#endif
    default: return CliMode::kConfigure;
  }
}

// One paragraph without line breaks of its own, since CliHelp passes it through Wrap.
const char kHelpIntro[] =
    "Configures the GSM modem on a COM port for a metering computer: finds the modem by "
    "trying line rates, then sets it up with AT&F, AT+IPR, ATE0, AT&D0, AT&S0, ATS0=1, ATS0? "
    "and AT&W. Each mode takes the options shown on its line; any other is refused.";

// Line breaks stand only between paragraphs; the lines within them are left to Wrap. The parts
// about Linux are under the same condition as the options they belong to, so the help does not
// speak of an option that the table lacks.
const char kHelpEnd[] =
    "Messages are printed as \"[caption] text\": errors as \"[Ошибка] ...\" on stderr, the "
    "advice for modems without AT&S0 as \"[Предупреждение] ...\" on stdout, then the success "
    "text alone on stdout (with --check, the findings follow it there). Under each message "
    "an indented line says in plain English which command it was, what came back and what "
    "to do. When a port cannot be opened, a line after the error says why and what to do. "
    "Progress lines (\"-- ...\": "
    "with --port auto the ports probed and each one's verdict), the list of ports when more "
    "than one modem answers, and the --verbose transcript go to stderr; in the transcript "
    "\">\" is sent, \"<\" received, CR and LF show as [CR] and [LF], other control bytes in "
    "hex.\n\n"
#ifndef _WIN32
    "On Linux, before a port is opened, every process that has it open is looked for, by "
    "every name the port has (as fuser finds them): another holder refuses the run, also "
    "as root, unless --force is given (then a warning says so and the run goes on). A "
    "process of another user, whose open files an ordinary user cannot see, that may hold "
    "it (ModemManager, or one whose command line names the port) is named in a warning, "
    "with the fuser command that shows it. When ModemManager runs and manages the modem on "
    "the port, it is asked over the system bus to leave it alone for the run (InhibitDevice) "
    "and has it back when the run ends; when it refuses (not root), the run is refused "
    "with the udev rule that keeps it off the port.\n\n"
#endif
    "A network serial port (a serial device server, or ser2net on a small computer by the "
    "modem) is named rfc2217://HOST:PORT: HOST a name, an IPv4 address or an IPv6 address "
    "in brackets ([::1]); after \"?\", joined by \"&\", timeout=S (seconds to wait for "
    "each reply of the server, default 3) and ign_set_control (no wait for the replies to "
    "DTR and RTS changes). The server must speak RFC 2217, telnet with the COM-PORT-OPTION, "
    "which sets each line rate of the run on the far port (on ser2net an accepter of "
    "telnet(rfc2217),tcp,PORT). Connecting takes at most 5 s, and one connection lasts the "
    "whole run. When such a port fails, a line after the error says why (the name did not "
    "resolve, nothing listens there, no answer, no RFC 2217, the rate refused, the "
    "connection closed). With --watch it is there while it accepts a connection, looked at "
    "every 5 s; in a report its device is the name as given and its adapter what the "
    "server says it is.\n\n"
    "On Linux the port is locked for the run with a lock file in /var/lock (LCK..<device>, "
    "and LCK..<link> when the port is given as a link, as minicom names it, and a lock for "
    "each of udev's by-id and by-path names of the device); VELMO_LOCK_DIR "
    "names another folder. When no lock file can be made there, a warning says so and the "
    "run goes on.\n\n"
    "Exit status: 0 the modem is configured (with --all and --watch: every modem found), 1 "
    "the configuration failed (with --all and --watch: any run failed, or no modem "
    "answered; with --port auto: no modem answered; with --require-ready: the modem is not "
    "ready to be called; with --verify: a profile was not kept; with --call-test: the "
    "call was not answered; or output or a report "
    "record could not be written; with --pin-file or --ask-pin: the SIM card was not "
    "made ready), 2 a bad "
    "command line, port number or rate, a PIN file refused, or --port auto found more than one modem (nothing "
    "is configured then), 3 with --port auto (also with --inspect) and --all: some ports "
    "could not be probed, the system having run out of open files or memory (a line says "
    "how many and why; --port auto then configures nothing, --inspect inspects nothing, "
    "--all configures the modems it found); --inspect: 0 the modem answered, 1 it did not; "
#ifndef _WIN32
    "--plan: 0 nothing would change, 4 something would, 1 no modem answered; "
#endif

    "128+N when ended by signal N. --watch is ended by a "
    "signal as a rule, so it exits by the runs that ended instead: 0 when at least one "
    "modem was configured and none failed (nor lost its profile), 1 otherwise; "
    "a run the signal cut short counts as neither.";

// The help's option column.
constexpr std::size_t kHelpColumn = 24;

}  // namespace

// Builds one line for each mode by going through the whole table and keeping the rows that belong
// to it. Two rows of one option, or two options that exclude each other, are merged into the
// bracket written last; hence the insertions one character before the end of the line.
std::vector<std::string> CliUsageLines() {
  const unsigned modes[] = {kOne, kAuto, kAll, kWatch, kInspect, kList, kExport, kPlan};
  std::vector<std::string> lines;
  for (unsigned mode : modes) {
    if (mode == 0) continue;  // a mode this system lacks
    std::string line = "velmo-modem-config";
    // A single run has no selector, so its line goes straight on to the options.
    if (mode != kOne) line += " " + SelectorOf(mode) + SelectorValue(mode);
    const OptionSpec* previous = nullptr;
    for (const OptionSpec& option : kOptions) {
      // Passes over rows of other modes, the row that chose the mode, which already heads the
      // line, and --help and --version, which have the last line to themselves.
      if (!(option.modes & mode) || option.selects == mode || option.modes == kEvery) continue;
      // For --inspect, "[--port N]" becomes "[--port N|auto]": the text goes in front of the
      // closing bracket. This looks at the previous row shown only, so rows of one option must be
      // neighbours.
      if (previous && std::string(previous->name) == option.name) {
        // Two rows of one option in one mode: one bracket, both values.
        line.insert(line.size() - 1, std::string("|") + option.value);
        continue;
      }
      std::string shown = option.name;
      if (TakesValue(option)) shown += std::string(" ") + option.value;
      if (option.optional_value) shown += std::string("[=") + option.optional_value + "]";
      if (option.repeats & mode) shown += " ...";
      // With --all, "[--port N]" followed by --device becomes "[--port N | --device PATH ...]".
      // For a single run the bit is not set and --device gets a bracket of its own.
      if (previous && (previous->excludes_next & mode))
        line.insert(line.size() - 1, " | " + shown);
      else
        line += " [" + shown + "]";
      // Set only for a row that got its own text. After a merge of two values it still points at
      // the first row, whose excludes_next then counts for the option that follows.
      previous = &option;
    }
    lines.push_back(line);
  }
  lines.push_back("velmo-modem-config -h|--help | -V|--version");
  return lines;
}

// One entry per row, so --port shows up twice, as "--port N" and "--port auto", each with its own
// text. An optional value is put in brackets: "--verify[=soft|reset|power]".
std::vector<velmo::docs::OptionText> CliOptionTexts() {
  std::vector<velmo::docs::OptionText> out;
  for (const OptionSpec& option : kOptions) {
    std::string s = option.short_name ? std::string(option.short_name) + ", " : std::string();
    s += option.name;
    if (TakesValue(option)) s += std::string(" ") + option.value;
    if (option.optional_value) s += std::string("[=") + option.optional_value + "]";
    out.push_back({s, option.text});
  }
  return out;
}

std::string CliUsage() {
  std::string out;
  bool first = true;
  for (const std::string& line : CliUsageLines()) {
    // The seven blanks are as wide as "usage: ", so the program's name lines up on every line.
    out += (first ? "usage: " : "       ") + line + "\n";
    first = false;
  }
  return out;
}

std::string CliHelp() {
  // Held in a variable because PlainOptions gets a pointer into the vector, which has to live
  // through the call.
  const auto options = CliOptionTexts();
  return CliUsage() + "\n" + velmo::docs::Wrap(kHelpIntro, 0) + "\n" +
         velmo::docs::PlainOptions(options.data(), options.size(), kHelpColumn) + "\n" +
         velmo::docs::Wrap(kHelpEnd, 0);
}

namespace {

// Works in stages: it reads and applies the arguments one by one, lets --help and --version end
// the matter, settles the mode, checks that every option belongs to it, and last checks the
// options against each other. The first fault found sets *error and returns false. *out is written
// on success alone, and for --help and --version just its mode.
bool ParseArguments(const std::vector<std::string>& args, bool windows,
                    CliOptions* out, std::string* error) {
  ParseState st;
  CliOptions& o = st.o;
  // Each option as given, in order.
  std::vector<const OptionSpec*> given;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string name = args[i];
    std::string value;
    bool has_value = false;
    // Cuts at the first "=", so "--log-dir=a=b" has the value "a=b". Only names with two dashes
    // are cut; "-h=1" stays whole and is unknown.
    const std::size_t eq = name.find('=');
    if (name.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
      has_value = true;
    }
    // The value may still be in the next argument, so the lookup goes by name alone and finds the
    // general row. That is enough to know whether a value is needed; the exact row is looked up
    // again once the value is known.
    const OptionSpec* option = FindOption(name, nullptr);
    if (option == nullptr) {
      *error = name.rfind("-", 0) == 0 ? "unknown option " + name
                                       : "unexpected argument " + name;
      return false;
    }
    if (!TakesValue(*option) && has_value && option->optional_value == nullptr) {
      *error = name + " takes no value";
      return false;
    }
    // An empty value is how the row's function recognises the bare flag, so "--verify=" would pass
    // for --verify if it were let through.
    if (option->optional_value != nullptr && has_value && value.empty()) {
      *error = name + "= needs a value (or leave out the =)";
      return false;
    }
    // Takes the next argument whatever it looks like: "--report --all" makes "--all" the file
    // name. An option with an optional value does not come here, so its value can follow "=" only.
    if (TakesValue(*option) && !has_value) {
      if (i + 1 >= args.size()) {
        *error = name + " needs a value";
        return false;
      }
      value = args[++i];
    }
    // Plain flags are let through twice, as setting one again changes nothing. An option with an
    // optional value is not: "--verify --verify=reset" is refused, though its first use has no
    // value.
    if (option->repeats == 0 && (TakesValue(*option) || option->optional_value != nullptr)) {
      // A value given twice would leave one of them unused, unsaid. Two
      // rows of one option (--port auto and --port N) are told below.
      const OptionSpec* row = FindOption(name, &value);
      for (const OptionSpec* before : given) {
        // Compares rows, not names: "--port 1 --port 2" meets the same row twice and is refused
        // here, while "--port 1 --port auto" has two rows and passes on to the check after the
        // loop.
        if (before == row) {
          *error = std::string(option->name) + " given more than once";
          return false;
        }
      }
    }
    if (!option->apply(st, value, windows, error)) return false;
    // Looked up with the value this time, so that "--port auto" is recorded as its own row. The
    // checks of the mode below depend on that row's modes and selects.
    given.push_back(FindOption(name, &value));
  }

  // --help and --version win over everything else, as usual.
  if (st.help || st.version) {
    // The other fields of *out stay as they were, so a caller must look at the mode before
    // anything else. The loop above has read every argument by now: an unknown option beside
    // --help is still an error, and only the checks between options are skipped.
    out->mode = st.help ? CliMode::kHelp : CliMode::kVersion;
    return true;
  }

  if (st.port_auto_given && !st.port_number_given.empty()) {
    *error = "--port auto and --port " + st.port_number_given +
             " do not go together (give --port once)";
    return false;
  }

  // One mode: that of the options that choose one (--port auto is the
  // search of a single run, and --inspect may search too).
  const OptionSpec* chooser = nullptr;
  // Stays kOne when no option chooses a mode, which makes a plain configuration the default.
  unsigned mode = kOne;
  for (const OptionSpec* option : given) {
    // --port auto is passed over here because it may be combined: with --inspect or --plan it only
    // says how to find the port, and the other option sets the mode.
    if (option->selects == 0 || option->selects == kAuto) continue;
    // Compares what is chosen, not the option, so "--all --all" passes and "--all --watch" does
    // not.
    if (chooser && chooser->selects != option->selects) {
      *error = Named(*chooser) + " and " + Named(*option) + " do not go together";
      return false;
    }
    chooser = option;
    mode = option->selects;
  }
  // The search becomes a mode of its own only when nothing else was chosen. With --inspect the
  // mode stays kInspect, and o.port_auto carries the search.
  if (o.port_auto && mode == kOne) mode = kAuto;
  for (const OptionSpec* option : given) {
    // This also catches a search beside a mode that does its own: "--port auto --all" has no kAll
    // bit in the "auto" row and ends as "--port auto does not go with --all".
    if (option->modes & mode) continue;
    if (mode == kOne) {
      // An option of other modes only, such as --json.
      *error = Named(*option) + " needs " + ModesNamed(option->modes);
    } else {
      *error = Named(*option) + " does not go with " + SelectorOf(mode);
    }
    return false;
  }
  o.mode = ModeOf(mode);

  // True where the run may look at several ports. --inspect and --plan belong here only with a
  // search, since without one they work on a single port.
  const bool many = mode == kAuto || mode == kAll || mode == kWatch ||
                    ((mode == kInspect || mode == kPlan) && o.port_auto);
  if (o.devices.size() > 1 && !many) {
    *error = "--device more than once needs --port auto, --all or --watch";
    return false;
  }
  if (!o.pin_file.empty() && o.ask_pin) {
    *error = "--pin-file and --ask-pin do not go together";
    return false;
  }
  if (o.disable_pin && o.pin_file.empty() && !o.ask_pin) {
    *error = "--disable-pin needs --pin-file or --ask-pin";
    return false;
  }
  // A wait is of use only where the modem is restarted, so --verify alone, which means soft, is
  // refused too. Asking for a value above 0 is enough, as the option's row accepts nothing below
  // 1.
  if (o.boot_wait_s > 0 && o.verify != CliOptions::Verify::kReset &&
      o.verify != CliOptions::Verify::kPower) {
    *error = "--boot-wait needs --verify=reset or --verify=power";
    return false;
  }
  // Together with the next check this ties the two options both ways: neither the power cut nor
  // the command is accepted without the other.
  if (o.verify == CliOptions::Verify::kPower && !o.power_command_given) {
    *error = "--verify=power needs --power-command CMD";
    return false;
  }
  if (o.power_command_given && o.verify != CliOptions::Verify::kPower) {
    *error = "--power-command needs --verify=power";
    return false;
  }
  if (o.call_test && !o.caller_given) {
    *error = "--call-test needs --caller";
    return false;
  }
  // The reverse of the check above: a caller or a number without the call test would be given for
  // nothing. When both are there, the message names --caller.
  if (!o.call_test && (o.caller_given || !o.call_number.empty())) {
    *error = o.caller_given ? "--caller needs --call-test" : "--number needs --call-test";
    return false;
  }
  // --all and --port auto leave the caller out of the ports they look at.
  for (const serial::PortName& device : o.devices)
    if (mode == kOne && o.caller_given && device == o.caller) {
      *error = "--caller names the port of the modem under test";
      return false;
    }
  // The readiness comes from the check, so without --check there would be no verdict for the exit
  // status to follow.
  if (o.require_ready && !o.check) {
    *error = "--require-ready needs --check";
    return false;
  }
  if ((mode == kAll || mode == kWatch) && o.port_given) {
    // --port N narrows the ports looked at to COM N: with --device there
    // would be two answers to which ports.
    if (!o.devices.empty()) {
      *error = "--port N and --device do not go together with --all or --watch";
      return false;
    }
    // The index is -1 for a number outside 1 to 255, such as "--all --port 300". This test is made
    // for --all and --watch alone; in the other modes the index goes out to the caller as it is.
    if (o.port_index < 0) {
      *error = "--port takes 1 to 255 (or auto)";
      return false;
    }
  }
  // Applies to one device in a mode that looks at one port. Where several may be looked at, the
  // name stays in the list, even when it is the only one.
  if (windows && o.devices.size() == 1 && !many &&
      o.devices[0].Kind() == serial::PortName::kComKind) {
    // On Windows a single --device with a COM name names the port.
    const int n = o.devices[0].ComNumber();
    // COM7 becomes port 7 with index 6, as --port 7 would give, and replaces a number given by
    // --port. The list is then emptied, so that later code finds the port in one place.
    o.port = n;
    o.port_index = n - 1;
    o.devices.clear();
  }
  *out = o;
  return true;
}

}  // namespace

// The public entry. It adds one thing to ParseArguments: whatever goes wrong, the message is
// escaped here, in one place, so a new error text needs no escaping of its own.
bool ParseCliOptions(const std::vector<std::string>& args, bool windows,
                     CliOptions* out, std::string* error) {
  // On success *error is left alone. A part that was already escaped, as the bad --number is,
  // comes through the second pass unchanged, because escaped text holds nothing that would be
  // escaped again.
  if (ParseArguments(args, windows, out, error)) return true;
  // The message quotes what was typed: its control bytes must not reach
  // the terminal as such.
  *error = base::EscapedText(*error);
  return false;
}

}  // namespace velmo::cli
