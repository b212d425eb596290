#include "cli/interrupt.h"

#include <string>

#ifdef _WIN32

namespace cli_interrupt {
// The console's Ctrl+C ends the process; the system closes the port and
// releases its mutex.
void Install() {}
int CancelFd() { return -1; }
int Received() { return 0; }
std::string SignalName(int n) { return "signal " + std::to_string(n); }
}  // namespace cli_interrupt

#else

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace cli_interrupt {
namespace {

int g_pipe[2] = {-1, -1};
volatile sig_atomic_t g_signal = 0;

extern "C" void OnSignal(int n) {
  const int saved = errno;
  if (g_signal == 0) g_signal = n;
  const char byte = 1;
  // The pipe is never drained: it stays readable, so every later wait ends
  // at once too. A full pipe changes nothing.
  if (g_pipe[1] >= 0 && ::write(g_pipe[1], &byte, 1) < 0) {
  }
  errno = saved;
}

}  // namespace

void Install() {
  if (g_pipe[0] < 0 && ::pipe(g_pipe) == 0) {
    for (int fd : g_pipe) {
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
      ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
  }
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  // No SA_RESTART: a call that waits on something another user controls
  // (a lease on a file, a stopped terminal) ends with EINTR instead of
  // outliving the signal.
  sa.sa_flags = 0;
  for (int n : {SIGINT, SIGTERM, SIGHUP}) sigaction(n, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);
}

int CancelFd() { return g_pipe[0]; }
int Received() { return g_signal; }

std::string SignalName(int n) {
  switch (n) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    default: return "signal " + std::to_string(n);
  }
}

}  // namespace cli_interrupt

#endif
