// What the engine asks of the system it runs on: the port list, whether a
// named port is there, serial operations for a port, the clocks, and a wait
// for the port list to change. SystemEnvironment() is the real one; tests
// give their own (scripted ports on a virtual clock).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ports/port_list.h"
#include "ports/pre_run_check.h"
#include "serial/port_name.h"
#include "serial/serial_ops_factory.h"

namespace velmo::workbench {

class Environment {
 public:
  virtual ~Environment() = default;

  virtual std::vector<ports::SerialPortInfo> ListPorts(ports::PortHolders holders) = 0;
  // The port is there now: a path while it exists (a symlink while it leads
  // somewhere), a COM name while the system lists it.
  virtual bool Exists(const serial::PortName& name) = 0;
  // The look before a port is opened (ports/pre_run_check.h): other
  // holders, and ModemManager asked to let go; cancel_fd readable ends its
  // waits. Go, by default: a port that is not the system's own has none.
  virtual ports::PreRunCheck BeforeOpening(const serial::PortName& /*name*/, bool /*force*/,
                                           int /*cancel_fd*/) {
    return {};
  }
  // Serial operations for the port (serial_ops_factory.h); null with *error.
  virtual std::unique_ptr<serial::PortOps> OpenPort(const serial::PortName& name, const serial::PortOpsOptions& options,
                                            std::string* error) = 0;

  // Monotonic milliseconds, for the watch's timings.
  virtual std::uint64_t NowMs() = 0;
  // Seconds since 1970 (UTC), for the records.
  virtual long long WallSeconds() = 0;

  // From now on Wait also ends when the system tells of a port added or
  // removed (udev on Linux), where it can.
  virtual void WatchPortEvents() {}
  // Waits up to timeout_ms, less when cancel_fd becomes readable or a port
  // event comes. True when the port list may have changed.
  virtual bool Wait(int timeout_ms, int cancel_fd) = 0;
};

// The real system, one per process.
Environment& SystemEnvironment();

}  // namespace velmo::workbench
