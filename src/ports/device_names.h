// The names one device is known by on Linux: the path given, where its
// links lead, the kernel's name, udev's stable links. Nothing here opens it.
#pragma once

#include <string>
#include <vector>

namespace velmo::ports {

// Every name of the device `path` leads to, gathered in one look.
struct DeviceNames {
  std::string resolved;  // the path with its links followed (base::ResolvedPath)
  std::string kernel;    // as KernelName says it
  // Every name of the device, `path` first: the resolved node,
  // /dev/<kernel name> where that is the same device, and the links in
  // /dev/serial/by-id and /dev/serial/by-path that lead to the same file or
  // device (sorted); no name twice.
  std::vector<std::string> known;
};
DeviceNames NamesOf(const std::string& path);

// The kernel's name of the device `path` leads to: the class device sysfs
// knows for its device number ("ttyUSB0" for a by-id link), else the
// resolved node's path below /dev ("pts/18"), else the resolved file's
// own name.
std::string KernelName(const std::string& path);

// `path` leads to a terminal device: a pseudo-terminal's slave, or a
// character device of sysfs's tty class. Nothing is opened.
bool IsTerminalNode(const std::string& path);

// The two paths lead to the same file, or to nodes of the same character
// device.
bool SameDevice(const std::string& a, const std::string& b);

}  // namespace velmo::ports
