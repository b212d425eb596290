// The terminals the kernel writes its console to.
//
// On a metering computer that is often a serial port with a login on it
// (ttyS0): a port no probe may send "AT" to. Linux names them twice, in
// /proc/consoles (every registered console, one a line, the kernel name
// first) and in /sys/class/tty/console/active (the active ones, separated
// by spaces); a port either names is the console. Windows has none.
#pragma once

#include <set>
#include <string>

namespace velmo::ports {

// Where the names are read. The defaults are the system's own files; a
// test passes fixture files (or fakes both through umockdev's testbed).
struct ConsoleSources {
  std::string proc_consoles = "/proc/consoles";
  std::string sysfs_active = "/sys/class/tty/console/active";
};

// The kernel names ("ttyS0", "ttyUSB0", "hvc0") of the console terminals;
// empty where neither file can be read.
std::set<std::string> KernelConsoles(const ConsoleSources& sources = {});

// The names in the text of /proc/consoles and of the sysfs attribute.
std::set<std::string> ConsoleNamesFromProcConsoles(const std::string& text);
std::set<std::string> ConsoleNamesFromActive(const std::string& text);

}  // namespace velmo::ports
