// What is known about one serial port without opening it.
#pragma once

#include <string>
#include <vector>

// A process that has a port open.
struct PortHolder {
  int pid = 0;
  std::string name;  // the process's command name (/proc/PID/comm)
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
};
