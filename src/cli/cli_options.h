// Command line of velmo-modem-config: a table of options and the mode they
// select.
//
// The port and the rate of a single run are turned into the list indexes
// that the configuration run reads, so that an out-of-range value reaches
// the run as "nothing selected" and the run shows its own text for it.
#pragma once

#include <string>
#include <vector>

#include <memory>

#include "config/profile/settings_profile.h"
#include "config/sim/pin_book.h"
#include "docs/option_docs.h"
#include "serial/port_name.h"

namespace velmo::cli {

enum class CliMode {
  kConfigure,  // one run on one port (the default)
  kListPorts,  // --list-ports
  kAuto,       // --port auto: find the one port with a modem, configure it
  kAll,        // --all: configure every port with a modem, at once
  kWatch,      // --watch: configure each modem as its port appears
  kInspect,    // --inspect: look at the modem, change nothing
  kExportCsv,  // --export-csv: the report as CSV, no port opened
  kPlan,       // --plan: what a run would change, nothing written
  kHelp,
  kVersion,
};

struct CliOptions {
  CliMode mode = CliMode::kConfigure;
  long port = 1;          // as given
  bool port_given = false; // --port N (not auto) was on the command line
  int port_index = 0;     // port - 1, or -1 when outside 1..255
  bool port_auto = false; // --port auto
  int rate_index = 2;     // index into the rate list (9600), -1 when not in it
  // --device, as often as given: the tty that stands for the port (Linux),
  // or COM names (Windows); the candidates of --port auto, --all, --watch.
  std::vector<serial::PortName> devices;
  bool verbose = false;
  bool check = false;     // --check: look at the modem after a success
  // --verify[=soft|reset]: after a success, whether the stored profile
  // comes back.
  enum class Verify { kNo, kSoft, kReset };
  Verify verify = Verify::kNo;
  bool require_ready = false;  // --require-ready: a modem not ready fails
  std::string report;     // --report FILE: JSON Lines, one per modem
  bool json = false;      // --json: --list-ports and --inspect answer in JSON
  // --force: open a port that other programs hold (or ModemManager would
  // not let go of), with a warning, instead of refusing the run.
  bool force = false;
  // --log-dir DIR: a transcript file per modem and run in DIR.
  std::string log_dir;
  std::string export_csv;  // --export-csv REPORT: the report to export
  // --color[=auto|always|never]: the verdicts in colour (auto: on a
  // terminal that takes it, NO_COLOR unset).
  enum class Color { kAuto, kAlways, kNever };
  Color color = Color::kAuto;
  bool bell = false;  // --bell: BEL as each modem's turn ends (--all, --watch)
  // Where the SIM cards' PINs come from: --pin-file FILE or --ask-pin
  // (read by LoadPins, after the command line and before any port); and
  // --disable-pin, the PIN request switched off.
  std::string pin_file;
  bool ask_pin = false;
  bool disable_pin = false;
  std::shared_ptr<const config::sim::PinSource> pins;
  bool rate_given = false;  // --rate was on the command line
  // --profile FILE: the settings it adds to the run, read by
  // LoadSettingsProfile (after the command line, before any port); the
  // file's rate, when --rate was not given, decides rate_index.
  std::string profile;
  std::vector<config::profile::AddedSetting> added;
  // --plan: what a run would change, nothing written; --if-needed: the
  // plan first, and a modem that is as wanted left unwritten.
  bool plan = false;
  bool if_needed = false;
};

// The profile of --profile into out->added (and its rate into
// out->rate_index); none asked for: nothing done. false with the line that
// says why, "--profile FILE:LINE:COLUMN: why".
bool LoadSettingsProfile(CliOptions* out, std::string* error);

// Parses argv[1..]. A malformed command line (unknown option, missing or
// non-numeric value, two modes, an option of another mode than the one
// chosen) returns false with the reason in *error, which names the options;
// values that are numbers but out of range are not malformed. windows is
// true for the Windows build, where --device takes COM port names.
bool ParseCliOptions(const std::vector<std::string>& args, bool windows,
                     CliOptions* out, std::string* error);

// The PINs of --pin-file or --ask-pin into out->pins (none asked for:
// nothing done); false with the line that says why ("--pin-file FILE:
// ..."), which the console shows before it exits with the usage status.
bool LoadPins(CliOptions* out, std::string* error);

std::string CliUsage();           // a line per mode, for usage errors
std::string CliHelp();            // the --help text
extern const char kCliVersion[];  // the --version line
extern const char kToolVersion[]; // "1.01"

// The option table as documented, for the manual page and the readme: each
// option's synopsis and text, in the table's order, and the usage line of
// each mode ("velmo-modem-config --all [--port N] ...").
std::vector<velmo::docs::OptionText> CliOptionTexts();
std::vector<std::string> CliUsageLines();

}  // namespace velmo::cli
