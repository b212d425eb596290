// A port as the console names it, and the serial operations that reach it.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "serial/serial_ops.h"

#ifndef _WIN32
#include "serial/posix_serial_ops.h"
#endif

struct PortTarget {
  std::string device;  // as the user or the port list named it; empty: COMn's default
  BYTE number = 1;     // the port number the run is given
  std::string label;   // for progress lines: "COM1 (/dev/ttyUSB0)", "COM7"
};

// The target of one run from --port and --device.
PortTarget SinglePortTarget(long port, int port_index, const std::string& device);
// A target for a device of a port list or of --device with several ports.
PortTarget DeviceTarget(const std::string& device);

// The device a target stands for, as shown in messages and reports.
std::string TargetDevice(const PortTarget& target);

// The serial operations of one run on one target, watching the interrupt
// pipe, keeping the port locked for as long as they live.
class CPortOps {
 public:
  explicit CPortOps(const PortTarget& target);
  ISerialOps& Ops() { return *m_ops; }
  // The process holding the port's lock when it was found busy; 0 if none.
  long BusyHolder() const;
  // Where the warning lines of the port go (a lock file that could not be
  // made), each a whole line; those from before wait for it. Empty: kept.
  void SetWarningSink(std::function<void(const std::string&)> print);

 private:
#ifndef _WIN32
  CPosixSerialOps* m_posix = nullptr;
#endif
  std::unique_ptr<ISerialOps> m_ops;
};
