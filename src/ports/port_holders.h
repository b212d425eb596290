// Which processes have a device open, found without opening it.
#pragma once

#include <string>
#include <vector>

#include "ports/serial_port_info.h"

namespace velmo::ports {

// The processes other than this one that have `device_path` open, by pid.
//
// Linux: as fuser does, every /proc/PID/fd link is stat()ed and compared
// with what `device_path` resolves to: by device number for a character
// device, else by the file itself. So a process that opened a symlink to the
// device (a /dev/serial/by-id name), or another node of the same device,
// counts. Only the processes whose /proc/PID/fd this user may read are seen:
// all of them as root, one's own otherwise (see ScanHolders for the others).
// A path that does not exist has no holders.
//
// Windows: always empty. Windows keeps no list of a device's openers that a
// program may read without administrator rights and a kernel-handle walk.
std::vector<PortHolder> FindHolders(const std::string& device_path);

// The holders of several devices from one walk over /proc: one list per
// path, in the order of `device_paths`.
std::vector<std::vector<PortHolder>> FindHoldersOfEach(
    const std::vector<std::string>& device_paths);

// The program's name of process `pid`: its whole name from
// /proc/PID/cmdline where /proc/PID/comm is that name cut to 15 bytes
// ("velmo-modem-config"), else comm itself (also a name the process gave
// itself); empty when unknown. As the process chose it: escape it before
// showing it (HolderText in open_failure.h does).
std::string ProcessName(int pid);

// ModemManager probes every new serial port it thinks may be a modem and
// keeps it open while it does.
bool IsModemManager(const PortHolder& holder);

// The /proc a walk reads: the system's, or a fake tree in tests.
struct ProcView {
  std::string root = "/proc";
  int self_pid = 0;  // left out of every answer; 0: this process
};

// What one walk found for one device.
struct DeviceHolders {
  // Processes seen with it open, by pid.
  std::vector<PortHolder> holders;
  // Processes whose open files this user may not read (another user's,
  // as an ordinary user) and that may have it open: ModemManager, which
  // opens every port that may be a modem, and any process whose command
  // line names the device by one of its names. By pid.
  std::vector<PortHolder> possible;
};

// One device to look for: the path to compare open files with, and every
// name it is known by (DeviceNames::known), for the command lines.
struct DeviceToFind {
  std::string path;
  std::vector<std::string> names;
};

// One walk over proc.root: what every other process has open (or, where
// this user may not look, what it is called and its command line), kept to
// answer for any number of devices. Holders come by pid.
class ProcSnapshot {
 public:
  explicit ProcSnapshot(const ProcView& proc = {});
  ~ProcSnapshot();
  DeviceHolders Find(const DeviceToFind& device) const;

 private:
  struct Process;
  ProcView proc_;
  std::vector<Process> processes_;
};

// One walk over proc.root for every device, an answer per device in order.
std::vector<DeviceHolders> ScanHolders(const std::vector<DeviceToFind>& devices,
                                       const ProcView& proc = {});

// `device` (as the user gave it) with every name it is known by.
DeviceToFind DeviceToFindFor(const std::string& device);

// The pre-run look: who else has `device` open or may have it, by every
// name the device is known by.
DeviceHolders OtherHoldersOf(const std::string& device, const ProcView& proc = {});

// The program's name of `pid` in proc.root, as ProcessName says it.
std::string ProcessNameIn(const ProcView& proc, int pid);

}  // namespace velmo::ports

