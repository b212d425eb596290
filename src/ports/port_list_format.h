// The port list as text, for `--list-ports`.
#pragma once

#include <string>
#include <vector>

#include "ports/serial_port_info.h"

// One line per port, in the order given. The first token of a line is the
// name to pass back; then "free" or "busy (held by PID name[, PID name])"
// where holders were looked for; then the known facts as key=value, values
// with spaces in double quotes:
//   /dev/ttyUSB0 free driver=ftdi_sio usb=0403:6001 manufacturer=FTDI
//     product="FT232R USB UART" serial=A10K3ZQB location=1-1.4
//     by-id=/dev/serial/by-id/usb-FTDI_... by-path=/dev/serial/by-path/...
// (all on one line). With no ports, the single line "No serial ports found."
// Every line ends with a newline.
std::string FormatPortList(const std::vector<SerialPortInfo>& ports);

// A short description for a line of text: the friendly name, else product
// and manufacturer, else the driver; empty when nothing is known.
std::string PortDescription(const SerialPortInfo& port);
