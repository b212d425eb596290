// The look at a port before a run opens it: who else has it, and
// ModemManager asked to let go of it.
//
// Root opens a port whatever TIOCEXCL says, and a program that takes a lock
// under another name than ours is not seen by the lock: so every other
// holder is looked for before the open, by every name the device has.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ports/device_names.h"
#include "ports/modem_manager.h"
#include "ports/port_holders.h"
#include "ports/port_list.h"
#include "ports/serial_port_info.h"

namespace velmo::ports {

struct PreRunCheck {
  // False: the run must not open the port; `refusal` says why.
  bool go = true;
  std::string refusal;
  // Lines for the engineer before the run (none ends in a newline).
  std::vector<std::string> warnings;
  // Keeps ModemManager off the modem: to be kept until the run's last close.
  std::unique_ptr<ModemManagerHold> modem_manager;
};

// Where the check looks; tests pass fakes.
struct PreRunSources {
  // Only a terminal is looked at: a file or /dev/null, which many hold, is
  // no port (its open says so).
  std::function<bool(const std::string&)> is_terminal = IsTerminalNode;
  std::function<StepAside(const std::string&)> ask_modem_manager = [](const std::string& device) {
    return AskModemManagerToStepAside(device);
  };
  std::function<DeviceHolders(const std::string&)> holders = [](const std::string& device) {
    return OtherHoldersOf(device);
  };
  // The port list, for the udev rule's USB ids; asked only for a line.
  std::function<std::vector<SerialPortInfo>()> present = [] {
    return ListSerialPorts(PortHolders::kSkip);
  };
};

// `device` as the user gave it; `force` (--force) turns a refusal into a
// warning. What the look finds is written out by WritePreRunLines
// (open_failure.h).
//
// ModemManager is asked first, when it manages the modem on the port: once
// it let go, it holds the port no more. It refusing (not root) refuses the
// run. Then the holders: any process seen with the port open refuses the
// run (a warning with --force); a process that may hold it, which this user
// cannot look into, is a warning.
PreRunCheck CheckBeforeTheRun(const std::string& device, bool force,
                              const PreRunSources& sources = {});

}  // namespace velmo::ports
