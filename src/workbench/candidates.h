// The ports the engine looks at when it probes, runs or watches many.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "ports/serial_port_info.h"
#include "serial/port_name.h"
#include "serial/win_types.h"

namespace velmo::workbench {

class Environment;

struct Candidate {
  serial::PortName name;
  std::string label;        // for lines, as given: "/dev/ttyUSB0", "COM7", "rfc2217://host:4001"
  std::string description;  // what the port list knows of it; may be empty
  std::string adapter;      // "vendor:product serial", as listed; may be empty
  // The COM number the run names the port by: -1 the name's own (or 1 for
  // a path); 0 none (a number out of range: the run says so, opens nothing).
  int number = -1;
  // The USB device the port is on ("1-2", as listed); empty off USB or
  // where the list does not know the port.
  std::string device;
  int interface = -1;  // its USB interface; -1 unknown
  // udev's role for it among the modem's ports: 0 the primary AT port, 1
  // the secondary, 2 neither or not known.
  int at_rank = 2;
};

// A candidate for a port of the port list; false when its name is not one
// this system's naming reads.
bool CandidateFromListed(const ports::SerialPortInfo& port, Candidate* out);

// What the engine looks at when it picks its candidates.
struct CandidateRule {
  std::vector<serial::PortName> devices;  // exactly these (each once); empty: the listed ports
  int port_number = 0;            // only COM n (its tty), when not 0
};

// The named devices, each once (two names of one device are one
// candidate), described from the port list; else the listed ports that
// nobody holds, narrowed to COM n when asked: each left out is told to
// left_out.
std::vector<Candidate> FindCandidates(const CandidateRule& rule, Environment& env,
                                      const std::function<void(const ports::SerialPortInfo&)>& left_out);

// The candidate for one named device, described from the given listing.
Candidate DescribedCandidate(const serial::PortName& name, const std::vector<ports::SerialPortInfo>& listed);

}  // namespace velmo::workbench
