// Command-line options of velmo-modem-sim.
#pragma once

#include <string>
#include <vector>

#include "docs/option_docs.h"
#include "modem_model.h"

namespace velmo::sim {

struct SimOptions {
  Rate rate = 9600;  // power-on rate without a state file
  std::string link;             // symlink to the slave, removed at exit
  std::string state;            // stored profile, loaded and saved on AT&W
  bool raw = true;              // put the slave in raw mode
  bool exit_on_stdin_eof = false;
  bool help = false;
  bool version = false;
  ModemFaults faults;
  ModemStatus status;
  ModemTraits traits;  // factory_rate and autobaud follow --rate, --autobaud
  // --power-cycle PID: no simulator; tell the one running as PID to cut
  // its power (0: not asked).
  long power_cycle_pid = 0;
  // --network FOLDER: the simulated network it joins (empty: none), with
  // its number from --number and the line's terms.
  std::string network;
  NetworkLine line;
};

// Parses argv[1..]. On a bad option returns false and says why in *error.
bool ParseSimOptions(const std::vector<std::string>& args, SimOptions* out,
                     std::string* error);

extern const char kSimUsage[];  // the usage line, for a bad option
std::string SimHelp();           // the --help text

// The option table as documented: its groups in order (the first has no
// title: the options of the program itself), and each group's options.
enum class SimOptionGroup { kGeneral, kFault, kStatus, kTraits, kNetwork };
struct SimOptionGroupText {
  SimOptionGroup group;
  const char* title;  // "Faults"
  const char* intro;  // what holds for all of them
};
std::vector<SimOptionGroupText> SimOptionGroups();
std::vector<velmo::docs::OptionText> SimOptionTexts(SimOptionGroup group);

}  // namespace velmo::sim
