// The port list as text, for `--list-ports`.
#pragma once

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
std::string FormatPortList(const std::vector<SerialPortInfo>& ports);

// "console" (with its holders where seen), "busy (held by PID 812
// (ModemManager))", "may be busy (may be held by PID 812 (ModemManager);
// `sudo fuser -v /dev/ttyUSB0` shows it)" or "free"; empty where holders
// were not looked for.
std::string PortState(const SerialPortInfo& port);

// A short description for a line of text: the friendly name, else product
// and manufacturer, else the driver, escaped; empty when nothing is known.
std::string PortDescription(const SerialPortInfo& port);

}  // namespace velmo::ports
