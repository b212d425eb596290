// --list-ports --json: the port list as JSON Lines, one object per port.
#pragma once

#include <string>
#include <vector>

#include "ports/serial_port_info.h"

namespace velmo::cli {

// One line per port, in the list's order, with the fields of the line
// form; nothing at all when there is no port.
std::string PortListJson(const std::vector<ports::SerialPortInfo>& ports);

}  // namespace velmo::cli
