// Command line of velmo-modem-config.
//
// The port and the rate are turned into the list indexes that the
// configuration run reads, so that an out-of-range value reaches the run as
// "nothing selected" and the run shows its own text for it.
#pragma once

#include <string>
#include <vector>

struct CliOptions {
  long port = 1;          // as given
  int port_index = 0;     // port - 1, or -1 when outside 1..255
  int rate_index = 2;     // index into the rate list (9600), -1 when not in it
  std::string device;     // tty that stands for the port; empty: the default
  bool verbose = false;
  bool help = false;
  bool version = false;
};

// Parses argv[1..]. A malformed command line (unknown option, missing or
// non-numeric value, --device where it cannot be honoured) returns false
// with the reason in *error; values that are numbers but out of range are
// not malformed. device_supported is false where ports cannot be bound to
// a path.
bool ParseCliOptions(const std::vector<std::string>& args,
                     bool device_supported, CliOptions* out,
                     std::string* error);

extern const char kCliUsage[];    // one line, for usage errors
extern const char kCliHelp[];     // the --help text
extern const char kCliVersion[];  // the --version line
