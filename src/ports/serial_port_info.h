// What is known about one serial port without opening it.
#pragma once

#include <string>
#include <vector>

namespace velmo::ports {

// A process that has a port open.
struct PortHolder {
  int pid = 0;
  // The program's name (ProcessName), as the process chose it: shown
  // only through HolderText, which escapes it.
  std::string name;
};

struct SerialPortInfo {
  // The name to give back to open the port: "/dev/ttyUSB0", "COM3".
  std::string name;
  // The kernel's name for it: "ttyUSB0" (sysfs) or "\Device\Serial0"
  // (the Windows DOS-device target).
  std::string kernel_name;
  // The driver that serves it: "ftdi_sio", "cdc_acm", "serial8250";
  // on Windows the service name, e.g. "FTDIBUS", "usbser", "Serial".
  std::string driver;
  // USB ids as four lower-case hex digits ("0403", "6001"); empty off USB.
  std::string vendor_id;
  std::string product_id;
  std::string manufacturer;
  std::string product;
  std::string serial_number;
  // Where the device sits on the bus: "1-1.4" (Linux bus-port path) or the
  // Windows location text ("Port_#0004.Hub_#0002").
  std::string usb_location;
  // The USB interface the port belongs to (bInterfaceNumber, -1 unknown):
  // a modem with several ports has one interface per port.
  int usb_interface = -1;
  // The role udev's ModemManager rules gave the port among a modem's ports
  // (ID_MM_PORT_TYPE_AT_PRIMARY, _AT_SECONDARY): the ports to send
  // commands to, in that order.
  enum class AtPort { kUnknown, kPrimary, kSecondary };
  AtPort at_port = AtPort::kUnknown;
  // Windows' friendly name ("USB Serial Port (COM3)"); empty on Linux.
  std::string friendly_name;
  // Names udev made for the device under /dev/serial/by-id and by-path.
  std::vector<std::string> stable_names;
  // Whether holders were looked for: on Linux always, on Windows never
  // (there is no cheap way to learn who has a COM port open).
  bool holders_known = false;
  // Another process has the device open, and which.
  bool busy = false;
  std::vector<PortHolder> holders;
  // Processes this user may not look into that may have it open (see
  // velmo::DeviceHolders::possible); such a port is not called free.
  std::vector<PortHolder> possible_holders;
  // The kernel writes its console to it (Linux: /proc/consoles or
  // /sys/class/tty/console/active name it), often with a login on it: it is
  // probed only when named with --device.
  bool console = false;
};

}  // namespace velmo::ports
