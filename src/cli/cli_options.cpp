#include "cli/cli_options.h"

#include <cerrno>
#include <climits>
#include <cctype>
#include <cstdlib>

#include "config/modem_config.h"
#include "velmo_version.h"

const char kToolVersion[] = VELMO_VERSION_DISPLAY;
const char kCliVersion[] = "velmo-modem-config " VELMO_VERSION_DISPLAY "\n";

const char kCliUsage[] =
    "usage: velmo-modem-config [--port N] [--device PATH] "
    "[--rate 2400|4800|9600] [--check] [--report FILE] [--verbose]\n"
    "       velmo-modem-config --port auto [--device PATH ...] [options]\n"
    "       velmo-modem-config --all | --watch [--device PATH ...] [options]\n"
    "       velmo-modem-config --inspect [--port N|auto] [--device PATH ...]\n"
    "       velmo-modem-config --list-ports | --help | --version\n";

const char kCliHelp[] =
    "usage: velmo-modem-config [--port N] [--device PATH] "
    "[--rate 2400|4800|9600] [--check] [--report FILE] [--verbose]\n"
    "       velmo-modem-config --port auto [--device PATH ...] [options]\n"
    "       velmo-modem-config --all | --watch [--device PATH ...] [options]\n"
    "       velmo-modem-config --inspect [--port N|auto] [--device PATH ...]\n"
    "       velmo-modem-config --list-ports | --help | --version\n"
    "\n"
    "Configures the GSM modem on a COM port for a metering computer: finds\n"
    "the modem by trying line rates, then sets it up with AT&F, AT+IPR,\n"
    "ATE0, AT&D0, AT&S0, ATS0=1, ATS0? and AT&W.\n"
    "\n"
    "  --port N       COM port number, 1 to 255 (default 1)\n"
    "  --port auto    find the port with the modem among the serial ports\n"
    "                 that are present and not busy (or among the --device\n"
    "                 paths), sending only \"AT\", then configure it\n"
    "  --device PATH  the tty that stands for the port, such as /dev/ttyUSB0\n"
    "                 (without it COMn is /dev/ttyS<n-1>); on Windows a COM\n"
    "                 name (COM7, \\\\.\\COM12). May be given more than once\n"
    "                 with --port auto (also --inspect --port auto), --all\n"
    "                 or --watch: then the ports to look at, exactly\n"
    "  --rate R       line rate of the metering computer: 2400, 4800 or 9600\n"
    "                 (default 9600)\n"
    "  --list-ports   list the serial ports present, one a line: the name to\n"
    "                 give --device, then driver, USB ids, manufacturer,\n"
    "                 product, serial number, USB location, the stable\n"
    "                 names udev made, and \"busy\" with who holds it (\"may\n"
    "                 be busy\" where a process this user cannot look into\n"
    "                 may; \"console\" for the kernel's console, which is\n"
    "                 probed only when named with --device); opens none\n"
    "  --all          configure every candidate port on which a modem\n"
    "                 answers (those of --port auto, or the --device paths),\n"
    "                 all at the same time, each with its own connection;\n"
    "                 each port's lines come as one block when its run ends\n"
    "                 (on a terminal a live status line per port as well),\n"
    "                 then a summary: port, adapter, rate found, result,\n"
    "                 time, the check's verdict with --check, and the text\n"
    "  --watch        stay running and configure each modem once as its port\n"
    "                 appears (udev on Linux; with --device, while the path\n"
    "                 exists) or starts answering (a port without a modem\n"
    "                 is probed again, with \"AT\" only, every 5 s); a port\n"
    "                 that leaves and comes back is run again; a running\n"
    "                 tally after each block. Ctrl+C or SIGTERM ends the runs\n"
    "                 in progress, closes every port and prints the summary\n"
    "  --report FILE  append one JSON line per modem to FILE (JSON Lines:\n"
    "                 time, tool_version, device, adapter, rate, found_rate,\n"
    "                 outcome, message, advisory_code, steps, duration_ms,\n"
    "                 check), each whole or not at all, as each run ends;\n"
    "                 a run cut short by a signal leaves no record\n"
    "  --check        after a success, read the modem's identity, SIM,\n"
    "                 signal and network registration, and say whether it\n"
    "                 is ready to be called (changes nothing, never changes\n"
    "                 the exit status)\n"
    "  --force        open a port that another program holds all the same,\n"
    "                 with a warning (see below)\n"
    "  --inspect      find the modem with \"AT\" alone and show the same, and\n"
    "                 its settings (AT+IPR?, ATS0?, AT&V), without\n"
    "                 configuring it: nothing that changes a setting is sent\n"
    "  --verbose      also log every command sent and every byte received,\n"
    "                 with milliseconds since start, on stderr\n"
    "  --help         this text\n"
    "  --version      the program's version\n"
    "\n"
    "Messages are printed as \"[caption] text\": errors as \"[Ошибка] ...\" on\n"
    "stderr, the advice for modems without AT&S0 as \"[Предупреждение] ...\"\n"
    "on stdout, then the success text alone on stdout (with --check, the\n"
    "findings follow it there). When a port cannot be opened, a line after\n"
    "the error says why and what to do. Progress lines (\"-- ...\": with\n"
    "--port auto the ports probed and each one's verdict), the list of\n"
    "ports when more than one modem answers, and the --verbose transcript\n"
    "go to stderr; in the transcript \">\" is sent, \"<\" received, CR and\n"
    "LF show as [CR] and [LF], other control bytes in hex.\n"
    "\n"
    "On Linux, before a port is opened, every process that has it open is\n"
    "looked for, by every name it has (as `fuser` finds them): another\n"
    "holder refuses the run, also as root, unless --force is given (then a\n"
    "warning says so and the run goes on). A process of another user, whose\n"
    "open files an ordinary user cannot see, that may hold it (ModemManager,\n"
    "or one whose command line names the port) is named in a warning, with\n"
    "`sudo fuser -v` to show it. When ModemManager runs and manages the\n"
    "modem on the port, it is asked to leave it alone for the run (over the\n"
    "system bus, InhibitDevice) and has it back when the run ends; when it\n"
    "refuses (not root), the run is refused with the udev rule that keeps it\n"
    "off the port for good.\n"
    "\n"
    "On Linux the port is locked for the run with a lock file in /var/lock\n"
    "(LCK..<device>, and LCK..<link> when the port is given as a link, as\n"
    "minicom names it); VELMO_LOCK_DIR names another folder. When no lock\n"
    "file can be made there, a warning says so and the run goes on.\n"
    "\n"
    "Exit status: 0 the modem is configured (with --all and --watch: every\n"
    "modem found), 1 the configuration failed (with --all and --watch: any\n"
    "run failed, or no modem answered; with --port auto: no modem answered;\n"
    "or output or a report record could not be written), 2 a bad command\n"
    "line, port number or rate, or --port auto found more than one modem\n"
    "(nothing is configured then); --inspect: 0 the modem answered, 1 it\n"
    "did not; 128+N when ended by signal N. --watch is ended by a signal as\n"
    "a rule, so it exits by the runs that ended instead: 0 when at least one\n"
    "modem was configured and none failed, 1 otherwise; a run the signal cut\n"
    "short counts as neither.\n";

namespace {

enum class Number { kOk, kOutOfRange, kMalformed };

// A decimal integer with an optional sign. Values beyond long are out of
// range, not malformed: "--port 99999999999" is a port that does not exist.
Number ParseNumber(const std::string& text, long* value) {
  std::size_t i = (!text.empty() && (text[0] == '-' || text[0] == '+')) ? 1 : 0;
  if (i == text.size()) return Number::kMalformed;
  for (std::size_t j = i; j < text.size(); ++j)
    if (text[j] < '0' || text[j] > '9') return Number::kMalformed;
  errno = 0;
  *value = std::strtol(text.c_str(), nullptr, 10);
  return errno == ERANGE ? Number::kOutOfRange : Number::kOk;
}

int RateIndex(long rate) {
  int index = 0;
  for (DWORD r : modem_config::kTargetRates) {
    if (static_cast<long>(r) == rate) return index;
    ++index;
  }
  return -1;
}

enum class Arg { kNone, kValue };

// The modes named on the command line, before they are weighed.
struct ModeFlags {
  bool list = false, all = false, watch = false, inspect = false,
       help = false, version = false;
};

struct ParseState {
  CliOptions o;
  ModeFlags flags;
};


struct OptionSpec {
  const char* name;
  Arg arg;
  // Applies the option; false with *error set when its value is bad.
  bool (*apply)(ParseState& st, const std::string& value, bool windows,
                std::string* error);
};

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

const OptionSpec kOptions[] = {
    {"--port", Arg::kValue,
     [](ParseState& st, const std::string& v, bool, std::string* e) {
       if (v == "auto") {
         st.o.port_auto = true;
         return true;
       }
       long n = 0;
       bool in_range = false;
       if (!ApplyNumber("--port", v, &n, &in_range, e)) {
         *e += " or auto";
         return false;
       }
       st.o.port_auto = false;
       st.o.port_given = true;
       st.o.port = in_range ? n : LONG_MAX;
       st.o.port_index = in_range && n >= 1 && n <= 255 ? static_cast<int>(n - 1) : -1;
       return true;
     }},
    {"--rate", Arg::kValue,
     [](ParseState& st, const std::string& v, bool, std::string* e) {
       long n = 0;
       bool in_range = false;
       if (!ApplyNumber("--rate", v, &n, &in_range, e)) return false;
       st.o.rate_index = in_range ? RateIndex(n) : -1;
       return true;
     }},
    {"--device", Arg::kValue,
     [](ParseState& st, const std::string& v, bool windows, std::string* e) {
       velmo::PortName name;
       if (!velmo::PortName::Parse(v, &name, e,
                                   windows ? velmo::PortSyntax::kWindows
                                           : velmo::PortSyntax::kPosix)) {
         *e = "--device " + *e;
         return false;
       }
       st.o.devices.push_back(name);
       return true;
     }},
    {"--report", Arg::kValue,
     [](ParseState& st, const std::string& v, bool, std::string* e) {
       if (v.empty()) {
         *e = "--report needs a file name";
         return false;
       }
       st.o.report = v;
       return true;
     }},
    {"--verbose", Arg::kNone,
     [](ParseState& st, const std::string&, bool, std::string*) { return st.o.verbose = true; }},
    {"--check", Arg::kNone,
     [](ParseState& st, const std::string&, bool, std::string*) { return st.o.check = true; }},
    {"--force", Arg::kNone,
     [](ParseState& st, const std::string&, bool, std::string*) { return st.o.force = true; }},
    {"--list-ports", Arg::kNone,
     [](ParseState& st, const std::string&, bool, std::string*) { return st.flags.list = true; }},
    {"--all", Arg::kNone,
     [](ParseState& st, const std::string&, bool, std::string*) { return st.flags.all = true; }},
    {"--watch", Arg::kNone,
     [](ParseState& st, const std::string&, bool, std::string*) { return st.flags.watch = true; }},
    {"--inspect", Arg::kNone,
     [](ParseState& st, const std::string&, bool, std::string*) { return st.flags.inspect = true; }},
    {"--help", Arg::kNone,
     [](ParseState& st, const std::string&, bool, std::string*) { return st.flags.help = true; }},
    {"--version", Arg::kNone,
     [](ParseState& st, const std::string&, bool, std::string*) { return st.flags.version = true; }},
};

const OptionSpec* FindOption(const std::string& name) {
  for (const OptionSpec& option : kOptions)
    if (name == option.name) return &option;
  return nullptr;
}

}  // namespace

bool ParseCliOptions(const std::vector<std::string>& args, bool windows,
                     CliOptions* out, std::string* error) {
  ParseState st;
  CliOptions& o = st.o;
  const ModeFlags& flags = st.flags;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string name = args[i];
    std::string value;
    bool has_value = false;
    const std::size_t eq = name.find('=');
    if (name.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
      has_value = true;
    }
    const OptionSpec* option = FindOption(name);
    if (option == nullptr) {
      *error = name.rfind("-", 0) == 0 ? "unknown option " + name
                                       : "unexpected argument " + name;
      return false;
    }
    if (option->arg == Arg::kNone && has_value) {
      *error = name + " takes no value";
      return false;
    }
    if (option->arg == Arg::kValue && !has_value) {
      if (i + 1 >= args.size()) {
        *error = name + " needs a value";
        return false;
      }
      value = args[++i];
    }
    if (!option->apply(st, value, windows, error)) return false;
  }

  // --help and --version win over everything else, as usual.
  if (flags.help || flags.version) {
    out->mode = flags.help ? CliMode::kHelp : CliMode::kVersion;
    return true;
  }
  if (flags.list && (flags.all || flags.watch || flags.inspect || o.port_auto ||
                     !o.devices.empty())) {
    *error = "--list-ports takes no other option";
    return false;
  }
  if (flags.inspect && (flags.all || flags.watch)) {
    *error = "--inspect looks at one modem: not with --all or --watch";
    return false;
  }
  if (flags.list) o.mode = CliMode::kListPorts;
  else if (flags.watch) o.mode = CliMode::kWatch;  // --all --watch: the same
  else if (flags.all) o.mode = CliMode::kAll;
  else if (flags.inspect) o.mode = CliMode::kInspect;
  else if (o.port_auto) o.mode = CliMode::kAuto;

  const bool many = o.mode == CliMode::kAuto || o.mode == CliMode::kAll ||
                    o.mode == CliMode::kWatch ||
                    (o.mode == CliMode::kInspect && o.port_auto);
  if (o.devices.size() > 1 && !many) {
    *error = "--device more than once needs --port auto, --all or --watch";
    return false;
  }
  if ((o.mode == CliMode::kAll || o.mode == CliMode::kWatch) && o.port_given && !o.port_auto) {
    // --port N narrows the ports looked at to COM N: with --device there
    // would be two answers to which ports.
    if (!o.devices.empty()) {
      *error = "--port N and --device do not go together with --all or --watch";
      return false;
    }
    if (o.port_index < 0) {
      *error = "--port takes 1 to 255 (or auto)";
      return false;
    }
  }
  if (windows && o.devices.size() == 1 && !many) {
    // On Windows a single --device names the port.
    const int n = o.devices[0].ComNumber();
    o.port = n;
    o.port_index = n - 1;
    o.devices.clear();
  }
  *out = o;
  return true;
}
