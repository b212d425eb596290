/*
 * Opens a pseudo-terminal master and moves bytes and termios settings through that one descriptor.
 * The constructor either completes every set-up step or leaves the descriptor at -1 with an error
 * text, so callers check Ok() before anything else. Send and Receive repeat non-blocking calls
 * with a poll between them, and ReceiveUntil is built on one-byte calls of Receive.
 */
#include "pty_pair.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

// Monotonic, so a change of the wall clock neither shortens nor stretches a time-out.
long long NowMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

}  // namespace

CPtyPair::CPtyPair() {
  // O_CLOEXEC matters for CloseMaster: a copy inherited by an executed child would hold the line
  // open after the hang-up.
  const int fd = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    m_error = std::string("posix_openpt: ") + std::strerror(errno);
    return;
  }
  char name[128];
  if (grantpt(fd) != 0 || unlockpt(fd) != 0 ||
      ptsname_r(fd, name, sizeof name) != 0) {
    // The text is taken before close(), which may overwrite errno.
    m_error = std::string("pseudo-terminal set-up: ") + std::strerror(errno);
    close(fd);
    return;
  }
  // Non-blocking, so that Receive never hangs past its time-out.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  m_master = fd;
  m_slave = name;
}

CPtyPair::~CPtyPair() { CloseMaster(); }

void CPtyPair::CloseMaster() {
  if (m_master >= 0) close(m_master);
  // Makes a second call, such as the destructor's after an explicit hang-up, do nothing instead of
  // closing a reused number.
  m_master = -1;
}

bool CPtyPair::Send(const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = write(m_master, bytes.data() + sent, bytes.size() - sent);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
    } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      pollfd pfd{m_master, POLLOUT, 0};
      poll(&pfd, 1, 100);
    } else {
      return false;
    }
  }
  return true;
}

std::string CPtyPair::Receive(std::size_t max, int timeout_ms) {
  std::string got;
  const long long end = NowMs() + timeout_ms;
  while (got.size() < max) {
    char buf[4096];
    const std::size_t want = std::min(sizeof buf, max - got.size());
    const ssize_t n = read(m_master, buf, want);
    if (n > 0) {
      got.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EINTR) break;  // EIO: slave closed
    // Checked after the read, so a time-out of 0 still collects what is already waiting.
    const long long left = end - NowMs();
    if (left <= 0) break;
    pollfd pfd{m_master, POLLIN, 0};
    poll(&pfd, 1, static_cast<int>(left));
  }
  return got;
}

std::string CPtyPair::ReceiveUntil(char end, int timeout_ms) {
  std::string got;
  const long long deadline = NowMs() + timeout_ms;
  while (got.empty() || got.back() != end) {
    const long long left = deadline - NowMs();
    if (left <= 0) break;
    // One byte at a time, so that whatever follows `end` stays queued for the next call.
    const std::string more = Receive(1, static_cast<int>(left));
    if (more.empty()) break;
    got += more;
  }
  return got;
}

bool CPtyPair::SlaveSettings(termios* settings) const {
  return tcgetattr(m_master, settings) == 0;
}

bool CPtyPair::ChangeSlaveSettings(
    const std::function<void(termios&)>& change) {
  termios t{};
  if (!SlaveSettings(&t)) return false;
  change(t);
  return tcsetattr(m_master, TCSANOW, &t) == 0;
}

unsigned CPtyPair::SlaveRate() const { return TtyLineRate(m_master); }

int OpenDescriptorCount() {
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  int count = 0;
  while (dirent* entry = readdir(dir))
    if (entry->d_name[0] != '.') ++count;
  closedir(dir);
  // "." and ".." were skipped above.
  return count - 1;  // the directory's own descriptor
}
