// The port list on Linux, from udev's view of the tty class.
//
// Every path below is an ordinary /sys or /dev path, read through libudev or
// plain file calls, so that a test can fake the whole tree with umockdev.
#include <libudev.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <set>

#include "ports/kernel_console.h"
#include "ports/port_holders.h"
#include "ports/port_list.h"

namespace velmo::ports {

namespace {

struct UdevFree {
  void operator()(udev* u) const { udev_unref(u); }
  void operator()(udev_enumerate* e) const { udev_enumerate_unref(e); }
  void operator()(udev_device* d) const { udev_device_unref(d); }
};
template <typename T>
using UdevPtr = std::unique_ptr<T, UdevFree>;

std::string Text(const char* s) { return s != nullptr ? s : ""; }

std::string Trimmed(std::string s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
  size_t start = 0;
  while (start < s.size() && std::isspace(static_cast<unsigned char>(s[start]))) ++start;
  return s.substr(start);
}

std::string Attribute(udev_device* dev, const char* name) {
  return Trimmed(Text(udev_device_get_sysattr_value(dev, name)));
}

std::string Property(udev_device* dev, const char* name) {
  return Text(udev_device_get_property_value(dev, name));
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// "a/b/../c" -> "a/c", lexically; `path` is absolute.
std::string Normalised(const std::string& path) {
  std::vector<std::string> parts;
  size_t i = 0;
  while (i <= path.size()) {
    const size_t slash = std::min(path.find('/', i), path.size());
    const std::string part = path.substr(i, slash - i);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    i = slash + 1;
  }
  std::string out;
  for (const auto& part : parts) out += "/" + part;
  return out.empty() ? "/" : out;
}

// Where the symlink `link` (in folder `dir`) points, as an absolute path.
std::string LinkTarget(const std::string& dir, const std::string& link) {
  char buf[4096];
  const ssize_t n = ::readlink(link.c_str(), buf, sizeof buf - 1);
  if (n <= 0) return {};
  const std::string target(buf, static_cast<size_t>(n));
  return Normalised(target[0] == '/' ? target : dir + "/" + target);
}

// The links in the folders udev fills with stable names, each with where it
// points and the device number it resolves to.
struct StableLink {
  std::string path;
  std::string target;
  bool resolves = false;
  struct stat st {};
};

std::vector<StableLink> ScanStableLinks() {
  std::vector<StableLink> links;
  for (const char* dir : {"/dev/serial/by-id", "/dev/serial/by-path"}) {
    DIR* d = ::opendir(dir);
    if (d == nullptr) continue;
    while (const dirent* entry = ::readdir(d)) {
      if (entry->d_name[0] == '.') continue;
      StableLink link;
      link.path = std::string(dir) + "/" + entry->d_name;
      link.target = LinkTarget(dir, link.path);
      link.resolves = ::stat(link.path.c_str(), &link.st) == 0;
      links.push_back(link);
    }
    ::closedir(d);
  }
  std::sort(links.begin(), links.end(),
            [](const StableLink& a, const StableLink& b) { return a.path < b.path; });
  return links;
}

// The links that lead to `node`: by name, by the file they resolve to, or by
// device number.
std::vector<std::string> StableNamesOf(const std::string& node,
                                       const std::vector<StableLink>& links) {
  struct stat st {};
  const bool exists = ::stat(node.c_str(), &st) == 0;
  std::vector<std::string> names;
  for (const auto& link : links) {
    bool same = link.target == node;
    if (exists && link.resolves) {
      same = same || (link.st.st_dev == st.st_dev && link.st.st_ino == st.st_ino);
      same = same || (S_ISCHR(st.st_mode) && S_ISCHR(link.st.st_mode) && st.st_rdev != 0 &&
                      link.st.st_rdev == st.st_rdev);
    }
    if (same) names.push_back(link.path);
  }
  return names;
}

// The driver of the hardware behind a tty's device. Newer kernels put
// devices of the serial core's own between a UART and its tty (the bus
// serial-base: a controller and its port, bound to drivers called "ctrl"
// and "port"), so the driver worth naming is the one of the first device
// above them: serial8250 for the legacy slots, "serial" for a PnP UART.
std::string DriverBehind(udev_device* device) {
  udev_device* hardware = device;
  while (hardware != nullptr && Text(udev_device_get_subsystem(hardware)) == "serial-base")
    hardware = udev_device_get_parent(hardware);
  return Text(udev_device_get_driver(hardware != nullptr ? hardware : device));
}

// One tty class device as a port; false when it is not one.
bool Describe(udev_device* tty, SerialPortInfo* port) {
  // Virtual consoles, pseudo-terminals and the like have no device behind.
  udev_device* parent = udev_device_get_parent(tty);
  if (parent == nullptr || udev_device_get_subsystem(parent) == nullptr) return false;
  // A serial-core port of type 0 (PORT_UNKNOWN) is a slot with no UART: the
  // legacy ttyS0..ttyS31 the 8250 driver always makes.
  const char* type = udev_device_get_sysattr_value(tty, "type");
  if (type != nullptr && Trimmed(type) == "0") return false;

  port->kernel_name = Text(udev_device_get_sysname(tty));
  const char* node = udev_device_get_devnode(tty);
  port->name = node != nullptr ? node : "/dev/" + port->kernel_name;
  port->driver = DriverBehind(parent);

  udev_device* usb = udev_device_get_parent_with_subsystem_devtype(tty, "usb", "usb_device");
  if (usb != nullptr) {
    port->vendor_id = Lower(Attribute(usb, "idVendor"));
    port->product_id = Lower(Attribute(usb, "idProduct"));
    port->manufacturer = Attribute(usb, "manufacturer");
    port->product = Attribute(usb, "product");
    port->serial_number = Attribute(usb, "serial");
    port->usb_location = Text(udev_device_get_sysname(usb));
  }
  udev_device* interface =
      udev_device_get_parent_with_subsystem_devtype(tty, "usb", "usb_interface");
  if (interface != nullptr) {
    const std::string number = Attribute(interface, "bInterfaceNumber");
    if (!number.empty() && number.size() <= 2 &&
        number.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos)
      port->usb_interface = std::stoi(number, nullptr, 16);
  }
  // The rules set these on the tty itself; a value of "1" marks the port.
  if (Property(tty, "ID_MM_PORT_TYPE_AT_PRIMARY") == "1")
    port->at_port = SerialPortInfo::AtPort::kPrimary;
  else if (Property(tty, "ID_MM_PORT_TYPE_AT_SECONDARY") == "1")
    port->at_port = SerialPortInfo::AtPort::kSecondary;
  // What udev's own rules found, where the attributes say nothing (a device
  // on another bus, or strings the device does not report).
  if (port->vendor_id.empty()) port->vendor_id = Lower(Property(tty, "ID_VENDOR_ID"));
  if (port->product_id.empty()) port->product_id = Lower(Property(tty, "ID_MODEL_ID"));
  if (port->serial_number.empty()) port->serial_number = Property(tty, "ID_SERIAL_SHORT");
  return true;
}

}  // namespace

std::vector<SerialPortInfo> ListSerialPorts(PortHolders find_holders) {
  std::vector<SerialPortInfo> ports;
  UdevPtr<udev> u(udev_new());
  if (!u) return ports;
  UdevPtr<udev_enumerate> e(udev_enumerate_new(u.get()));
  if (!e) return ports;
  udev_enumerate_add_match_subsystem(e.get(), "tty");
  udev_enumerate_scan_devices(e.get());

  for (udev_list_entry* entry = udev_enumerate_get_list_entry(e.get()); entry != nullptr;
       entry = udev_list_entry_get_next(entry)) {
    UdevPtr<udev_device> tty(
        udev_device_new_from_syspath(u.get(), udev_list_entry_get_name(entry)));
    if (!tty) continue;
    SerialPortInfo port;
    if (Describe(tty.get(), &port)) ports.push_back(port);
  }

  const std::vector<StableLink> links = ScanStableLinks();
  const std::set<std::string> consoles = KernelConsoles();
  std::vector<DeviceToFind> nodes;
  for (auto& port : ports) {
    port.stable_names = StableNamesOf(port.name, links);
    port.console = consoles.count(port.kernel_name) != 0;
    DeviceToFind find{port.name, {port.name}};
    find.names.insert(find.names.end(), port.stable_names.begin(), port.stable_names.end());
    find.names.push_back(port.kernel_name);
    nodes.push_back(find);
  }
  if (find_holders == PortHolders::kSkip) {
    SortPorts(&ports);
    return ports;
  }
  const auto found = ScanHolders(nodes);
  for (size_t i = 0; i < ports.size(); ++i) {
    ports[i].holders_known = true;
    ports[i].holders = found[i].holders;
    ports[i].busy = !found[i].holders.empty();
    if (!ports[i].busy) ports[i].possible_holders = found[i].possible;
  }
  SortPorts(&ports);
  return ports;
}

}  // namespace velmo::ports
