/*
 * Makes port targets from the command line or a port list and sets up the serial operations for
 * one. The number and device chosen here decide whether CPortOps binds a path of its own to the
 * port.
 */
#include "cli/port_target.h"

#include "cli/cli_options.h"
#include "cli/interrupt.h"

PortTarget SinglePortTarget(long port, int port_index, const std::string& device) {
  PortTarget t;
  t.device = device;
  // The index counts from 0 and the number from 1: index 2 gives 3. A negative index gives 0, for
  // which CPortOps binds no device.
  t.number = port_index >= 0 ? static_cast<BYTE>(port_index + 1) : 0;
  t.label = "COM" + std::to_string(port);
  if (!device.empty()) t.label += " (" + device + ")";
  return t;
}

PortTarget DeviceTarget(const std::string& device) {
  PortTarget t;
  t.device = device;
  t.label = device;
#ifdef _WIN32
  t.number = static_cast<BYTE>(ComPortNumber(device));
  t.device.clear();  // the number names it
#else
  t.number = 1;
#endif
  return t;
}

std::string TargetDevice(const PortTarget& target) {
  if (!target.device.empty()) return target.device;
#ifdef _WIN32
  return "COM" + std::to_string(target.number);
#else
  // Linux counts these from 0, so number 1 is /dev/ttyS0.
  return "/dev/ttyS" + std::to_string(target.number - 1);
#endif
}

CPortOps::CPortOps(const PortTarget& target) {
#ifdef _WIN32
  m_ops = MakeNativeSerialOps();
#else
  auto posix = std::make_unique<CPosixSerialOps>();
  if (!target.device.empty() && target.number != 0)
    posix->BindPort(target.number, target.device);
  posix->SetCancelFd(cli_interrupt::CancelFd());
  // Taken before the move; m_ops owns the object and m_posix only points to it.
  m_posix = posix.get();
  m_ops = std::move(posix);
#endif
  (void)target;
}

long CPortOps::BusyHolder() const {
#ifdef _WIN32
  return 0;
#else
  return m_posix->BusyHolder();
#endif
}

void CPortOps::SetWarningSink(std::function<void(const std::string&)> print) {
#ifdef _WIN32
  (void)print;
#else
  if (!print) {
    m_posix->SetWarningSink(nullptr);
    return;
  }
  m_posix->SetWarningSink([print](const std::string& warning) {
    print("velmo-modem-config: warning: " + warning + "\n");
  });
#endif
}
