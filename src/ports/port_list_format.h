// The port list as text, for `--list-ports`.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "ports/serial_port_info.h"

namespace velmo::ports {

// One line per port, in the order given. The first token of a line is the
// name to pass back; then its state (PortState) where holders were looked
// for; then the known facts as key=value, values with spaces in double
// quotes:
//   /dev/ttyUSB0 free driver=ftdi_sio usb=0403:6001 manufacturer=FTDI
//     product="FT232R USB UART" serial=A10K3ZQB location=1-1.4
//     by-id=/dev/serial/by-id/usb-FTDI_... by-path=/dev/serial/by-path/...
// (all on one line). Every value the system gave is escaped (EscapedText),
// so that a line is always one port. With no ports, the single line "No
// serial ports found." Every line ends with a newline.
//
// A port of a USB device with several serial ports (a modem's command,
// data and diagnostic ports) also has device-ports= with every port of
// that device, comma-separated, its interface= number and, where udev's
// rules say, at-port=primary or at-port=secondary.
std::string FormatPortList(const std::vector<SerialPortInfo>& ports);

// The ports of ports (indices, in the list's order) on the same USB device
// as ports[i], ports[i] among them; only ports[i] off USB.
std::vector<std::size_t> SameDevicePorts(const std::vector<SerialPortInfo>& ports,
                                         std::size_t i);

// "primary", "secondary" or empty.
std::string AtPortText(SerialPortInfo::AtPort role);

// "console" (with its holders where seen), "busy (held by PID 812
// (ModemManager))", "may be busy (may be held by PID 812 (ModemManager);
// `sudo fuser -v /dev/ttyUSB0` shows it)" or "free"; empty where holders
// were not looked for.
std::string PortState(const SerialPortInfo& port);

// A short description for a line of text: the friendly name, else product
// and manufacturer, else the driver, escaped; empty when nothing is known.
std::string PortDescription(const SerialPortInfo& port);

}  // namespace velmo::ports
