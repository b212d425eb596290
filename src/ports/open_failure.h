// The lines that say why a port could not be opened, or who else holds it,
// each in plain English and made safe to show as a whole. The sorting of
// the system's error is serial's (serial/open_failure_category.h); the
// words are written here, from the category.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ports/port_holders.h"
#include "ports/serial_port_info.h"
#include "serial/open_failure_category.h"

namespace velmo::ports {

// What the caller knows beside the error code; every member is optional.
struct OpenFailureContext : velmo::serial::OpenErrorContext {
  // Who has the device open. Unset: velmo::OtherHoldersOf(device) is asked
  // when the error says "busy". Tests and callers that already know pass
  // it in.
  std::optional<std::vector<PortHolder>> holders;
  // With `holders` given: processes this user cannot look into that may
  // hold it (velmo::DeviceHolders::possible), named when no holder is.
  std::vector<PortHolder> possible_holders;
};

// One line, without a newline at the end, that says why opening `device`
// failed and what to do about it. `device` is the name as the user gave it
// ("/dev/ttyUSB0", a /dev/serial/by-id link, "COM3", "\\.\COM12");
// `system_error` is errno after the failed call on Linux, GetLastError() on
// Windows; `present` is the port list (ListSerialPorts()), used to name the
// ports that do exist and to find the USB ids of the port for the
// ModemManager rule.
//
// By the failure's category (velmo::serial::ClassifyOpenFailure): not found
// -> the ports that exist (on Windows, a device that stopped answering: plug
// it in again); permission -> the group that owns the node and how to join
// it; busy -> the holders and for ModemManager the udev rule that keeps it
// away; not serial -> what it is instead; any other -> strerror, or on
// Windows the system's message (the number elsewhere).
std::string ExplainOpenFailure(const std::string& device, int system_error,
                               const std::vector<SerialPortInfo>& present,
                               const OpenFailureContext& context = {});

// "PID 812 (ModemManager)", the name escaped; "PID 812" with no name. The
// one form of a holder in every line.
std::string HolderText(const PortHolder& holder);
// HolderText of each, separated by ", ".
std::string HoldersText(const std::vector<PortHolder>& holders);

// Linux only (Windows has neither holders to look at nor ModemManager).
//
// The line for a port whose modem ModemManager manages and would not let go
// of (velmo::ModemManagerAnswer::kRefused; `error` the bus's answer): run
// the tool with sudo, or the udev rule that keeps ModemManager off the port.
std::string ModemManagerRefusedLine(const std::string& device, const std::string& error,
                                    const std::vector<SerialPortInfo>& present);

// What the look before the open found of a port (velmo::CheckBeforeTheRun),
// each in its kind, before a word of it is written.
struct PreRunFindings {
  // ModemManager would not let go of the modem (refused), or could not be
  // asked (failed); its answer.
  bool modem_manager_refused = false;
  bool modem_manager_failed = false;
  // It or the bus did not answer in time (the run goes on as without it),
  // or it would not list its modems (so whether it manages this port is
  // not known).
  bool modem_manager_silent = false;
  bool modem_manager_unlisted = false;
  std::string modem_manager_error;
  // The processes that count as holders, and those that may hold it.
  DeviceHolders found;
  // --force: a refusal becomes a warning.
  bool force = false;
};

// The look's lines: the refusal (empty: the run may open the port) and the
// warnings, none ending in a newline. A refusal by ModemManager stands
// alone; else holders refuse the run (with --force they are a warning), and
// processes that may hold it are a warning. `present` is asked for the port
// list only when a line names the port's USB ids.
struct PreRunLines {
  std::string refusal;
  std::vector<std::string> warnings;
};
PreRunLines WritePreRunLines(const std::string& device, const PreRunFindings& findings,
                             const std::function<std::vector<SerialPortInfo>()>& present);

}  // namespace velmo::ports
