#include "cli/cli_options.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "config/modem_config.h"
#include "velmo_version.h"

const char kCliVersion[] = "velmo-modem-config " VELMO_VERSION_DISPLAY "\n";

const char kCliUsage[] =
    "usage: velmo-modem-config [--port N] [--device PATH] "
    "[--rate 2400|4800|9600] [--verbose]\n"
    "       velmo-modem-config --help | --version\n";

const char kCliHelp[] =
    "usage: velmo-modem-config [--port N] [--device PATH] "
    "[--rate 2400|4800|9600] [--verbose]\n"
    "\n"
    "Configures the GSM modem on a COM port for a metering computer: finds\n"
    "the modem by trying line rates, then sets it up with AT&F, AT+IPR,\n"
    "ATE0, AT&D0, AT&S0, ATS0=1, ATS0? and AT&W.\n"
    "\n"
    "  --port N       COM port number, 1 to 255 (default 1)\n"
    "  --device PATH  the tty that stands for the port, such as /dev/ttyUSB0\n"
    "                 (Linux only; without it COMn is /dev/ttyS<n-1>)\n"
    "  --rate R       line rate of the metering computer: 2400, 4800 or 9600\n"
    "                 (default 9600)\n"
    "  --verbose      also log every command sent and every byte received,\n"
    "                 with milliseconds since start, on stderr\n"
    "  --help         this text\n"
    "  --version      the program's version\n"
    "\n"
    "Messages are printed as \"[caption] text\": errors as \"[Ошибка] ...\" on\n"
    "stderr, the advice for modems without AT&S0 as \"[Предупреждение] ...\"\n"
    "on stdout, then the success text alone on stdout. Progress lines\n"
    "(\"-- ...\") and the --verbose transcript go to stderr; in the\n"
    "transcript \">\" is sent, \"<\" received, CR and LF show as [CR] and\n"
    "[LF], other control bytes in hex.\n"
    "\n"
    "Exit status: 0 the modem is configured, 1 the configuration failed,\n"
    "2 a bad command line, port number or rate.\n";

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

}  // namespace

bool ParseCliOptions(const std::vector<std::string>& args,
                     bool device_supported, CliOptions* out,
                     std::string* error) {
  CliOptions o;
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

    bool* flag = name == "--verbose" ? &o.verbose
                 : name == "--help"  ? &o.help
                 : name == "--version" ? &o.version
                                       : nullptr;
    if (flag) {
      if (has_value) {
        *error = name + " takes no value";
        return false;
      }
      *flag = true;
      continue;
    }
    if (name != "--port" && name != "--rate" && name != "--device") {
      *error = name.rfind("-", 0) == 0 ? "unknown option " + name
                                       : "unexpected argument " + name;
      return false;
    }
    if (!has_value) {
      if (i + 1 >= args.size()) {
        *error = name + " needs a value";
        return false;
      }
      value = args[++i];
    }

    if (name == "--device") {
      if (!device_supported) {
        *error = "--device is not supported on Windows; name the port with --port N";
        return false;
      }
      if (value.empty()) {
        *error = "--device needs a path";
        return false;
      }
      o.device = value;
      continue;
    }
    long n = 0;
    const Number parsed = ParseNumber(value, &n);
    if (parsed == Number::kMalformed) {
      *error = "bad value \"" + value + "\" for " + name + " (a number)";
      return false;
    }
    const bool in_range = parsed == Number::kOk;
    if (name == "--port") {
      o.port = in_range ? n : LONG_MAX;
      o.port_index = in_range && n >= 1 && n <= 255 ? static_cast<int>(n - 1) : -1;
    } else {
      o.rate_index = in_range ? RateIndex(n) : -1;
    }
  }
  *out = o;
  return true;
}
