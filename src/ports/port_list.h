// The serial ports present on this machine, found without opening any.
//
// Opening a tty raises DTR, and some adapters and modems react to that, so
// the list is built from what the system already knows: on Linux the udev
// view of /sys/class/tty, on Windows the DOS device names and SetupAPI.
#pragma once

#include <string>
#include <vector>

#include "ports/serial_port_info.h"

namespace velmo::ports {

// Every serial port present, in PortOrderLess order.
//
// Linux: the tty class devices with a device behind them (a parent with a
// subsystem; virtual consoles and pseudo-terminals have none), except
// serial-core ports whose `type` attribute is 0 (a legacy ttyS slot with no
// UART). USB ids and strings come from the parent usb_device, the driver
// from the tty's parent, stable names from /dev/serial/by-id and by-path;
// holders from one walk over /proc.
//
// Windows: the COMn names QueryDosDevice knows, joined by port name with the
// Ports and Modem class devices of SetupAPI; a port that only one of the two
// knows is listed as well. Holders are not known there.
//
// kSkip leaves out the walk over /proc (holders_known stays false): for
// callers that only want the ports' descriptions.
enum class PortHolders { kFind, kSkip };
std::vector<SerialPortInfo> ListSerialPorts(PortHolders holders = PortHolders::kFind);

// "ttyS2" < "ttyS10": runs of digits compare by value, the rest by byte
// (letters case-insensitively, so "com3" and "COM3" sit together).
bool NaturalLess(const std::string& a, const std::string& b);

// The list's order: ports on USB (the adapters and modems one plugs in)
// first, then the others, each group by NaturalLess of the name.
bool PortOrderLess(const SerialPortInfo& a, const SerialPortInfo& b);
void SortPorts(std::vector<SerialPortInfo>* ports);

}  // namespace velmo::ports
