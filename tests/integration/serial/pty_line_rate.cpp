// Line rates through termios2, which holds any rate in bit/s. Apart from
// pty_pair.cpp: the kernel's termios2 header and glibc's <termios.h> cannot
// be included together.
#include <asm/termbits.h>
#include <sys/ioctl.h>

unsigned TtyLineRate(int fd) {
  termios2 t{};
  if (ioctl(fd, TCGETS2, &t) != 0) return 0;
  return t.c_ospeed;
}
