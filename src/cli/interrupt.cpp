#include "cli/interrupt.h"

#include <string>

#ifdef _WIN32

namespace cli_interrupt {
// The console's Ctrl+C ends the process; the system closes the port and
// releases its mutex.
void Install(velmo::workbench::CancelToken*) {}
int Received() { return 0; }
std::string SignalName(int n) { return "signal " + std::to_string(n); }
}  // namespace cli_interrupt

#else

#include <signal.h>

#include <cerrno>

namespace cli_interrupt {
namespace {

velmo::workbench::CancelToken* volatile g_token = nullptr;
volatile sig_atomic_t g_signal = 0;

extern "C" void OnSignal(int n) {
  const int saved = errno;
  if (g_signal == 0) g_signal = n;
  if (g_token != nullptr) g_token->Cancel();
  errno = saved;
}

}  // namespace

void Install(velmo::workbench::CancelToken* token) {
  g_token = token;
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  // No SA_RESTART: a call that waits on something another user controls
  // (a lease on a file, a stopped terminal) ends with EINTR instead of
  // outliving the signal.
  sa.sa_flags = 0;
  for (int n : {SIGINT, SIGTERM, SIGHUP}) sigaction(n, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);
  if (g_signal != 0 && token != nullptr) token->Cancel();
}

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
