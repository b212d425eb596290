// The line rate of a tty, in bits per second, any value the driver takes
// (termios2 with BOTHER on Linux, so 14400 and 28800 work too). On a
// pseudo-terminal master these read the slave's settings.
#pragma once

#include <cstdint>

namespace velmo::sim {

// 0 when the settings cannot be read.
std::uint32_t ReadLineRate(int fd);
// False when the driver refuses the rate.
bool SetLineRate(int fd, std::uint32_t rate);

}  // namespace velmo::sim
