// The ports that --port auto, --all and --watch look at, and the probe walk
// on many of them at once.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cli/cli_options.h"
#include "cli/port_target.h"
#include "config/modem_config.h"
#include "ports/serial_port_info.h"

struct Candidate {
  PortTarget target;
  std::string description;  // what the port list knows of it; may be empty
  std::string adapter;      // "vendor:product serial", as listed; may be empty
};

// A candidate for a port of the port list.
Candidate CandidateFromListed(const SerialPortInfo& port);

// The --device paths, exactly; else the listed ports that nobody holds
// (each one left out is told to skipped, one line each).
std::vector<Candidate> CandidatePorts(const CliOptions& options,
                                      const std::function<void(const std::string&)>& skipped);

// CandidatePorts, told on stderr as progress: each port left out, then
// "-- probing PORT ..." (or that there is none).
std::vector<Candidate> AnnouncedCandidates(const CliOptions& options);

// One port's probe walk and what came of it.
struct PortProbe {
  Candidate candidate;
  modem_config::ProbeResult result;
  long busy_holder = 0;
  // The port's operations, still holding the port's lock, for the run that
  // follows on a port where the modem answered; null elsewhere.
  std::unique_ptr<CPortOps> ops;
};

// Walks every candidate at the same time, one thread and one connection
// each, sending only "AT". on_verdict is told of each as it ends, one at a
// time. Returns the verdicts in the candidates' order.
std::vector<PortProbe> ProbeInParallel(
    std::vector<Candidate> candidates,
    const std::function<void(const PortProbe&)>& on_verdict);

// "-- /dev/ttyUSB0: modem found at 9600 bit/s" and the like, with its LF.
std::string VerdictLine(const PortProbe& probe);

// --port auto: returns the exit status.
int RunAuto(const CliOptions& options);
