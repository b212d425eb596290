// Kept apart from everything that includes <termios.h>: the kernel's
// termios2 definitions clash with the C library's.
#include "line_rate.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace velmo::sim {

std::uint32_t ReadLineRate(int fd) {
  struct termios2 t {};
  if (ioctl(fd, TCGETS2, &t) != 0) return 0;
  return t.c_ospeed;
}

bool SetLineRate(int fd, std::uint32_t rate) {
  struct termios2 t {};
  if (ioctl(fd, TCGETS2, &t) != 0) return false;
  t.c_cflag &= ~CBAUD;
  t.c_cflag |= BOTHER;
  t.c_cflag &= ~(CBAUD << IBSHIFT);  // input rate follows the output rate
  t.c_ospeed = t.c_ispeed = rate;
  return ioctl(fd, TCSETS2, &t) == 0;
}

}  // namespace velmo::sim
