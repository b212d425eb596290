/*
 * Creates a pseudo-terminal pair, keeps a slave descriptor open beside the master until Close, and
 * reads the line rate back through the master.
 */
#include "modem_pty.h"

#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "line_rate.h"

namespace velmo::sim {

namespace {

bool Fail(std::string* error, const char* call) {
  *error = std::string(call) + " failed: " + std::strerror(errno);
  return false;
}

}  // namespace

// A failure part way leaves the descriptors opened so far in the members, where Close or the
// destructor releases them.
bool CModemPty::Open(bool raw, std::string* error) {
  master_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (master_ < 0) return Fail(error, "posix_openpt");
  if (grantpt(master_) != 0) return Fail(error, "grantpt");
  if (unlockpt(master_) != 0) return Fail(error, "unlockpt");
  const char* name = ptsname(master_);
  if (!name) return Fail(error, "ptsname");
  slave_path_ = name;
  keeper_ = open(name, O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (keeper_ < 0) return Fail(error, "open of the slave");
  if (raw) {
    struct termios t {};
    if (tcgetattr(keeper_, &t) != 0) return Fail(error, "tcgetattr");
    cfmakeraw(&t);
    // cfmakeraw does not set CLOCAL, which makes the terminal ignore modem control lines.
    t.c_cflag |= CLOCAL;
    if (tcsetattr(keeper_, TCSANOW, &t) != 0) return Fail(error, "tcsetattr");
  }
  return true;
}

void CModemPty::Close() {
  if (keeper_ >= 0) close(keeper_);
  if (master_ >= 0) close(master_);
  // With -1 stored, a second Close, such as the destructor's, does nothing.
  keeper_ = master_ = -1;
}

std::uint32_t CModemPty::LineRate() const { return ReadLineRate(master_); }

}  // namespace velmo::sim
