#include "cli/interrupt.h"

#include <string>

#ifdef _WIN32

#include <windows.h>

#include "serial/fd_system.h"

namespace velmo::cli {
namespace {

constexpr int kSigHup = 1, kSigInt = 2, kSigTerm = 15;
// Windows allows a close handler 5 s before it ends the process anyway.
constexpr DWORD kCloseWaitMs = 4500;

velmo::workbench::CancelToken* volatile g_token = nullptr;
volatile LONG g_signal = 0;
HANDLE g_finished = nullptr;

// Runs on a thread of its own that the system starts for each event.
BOOL WINAPI OnConsoleEvent(DWORD event) {
  LONG n = 0;
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT: n = kSigInt; break;
    case CTRL_CLOSE_EVENT: n = kSigHup; break;
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT: n = kSigTerm; break;
    default: return FALSE;
  }
  InterlockedCompareExchange(&g_signal, n, 0);
  if (g_token != nullptr) g_token->Cancel();
  // The network ports' waits have no token to watch: they end too.
  serial::CancelEveryWait();
  // The process ends when this returns from any but Ctrl+C and
  // Ctrl+Break: first let the runs close their ports and the summary out.
  if (n != kSigInt && g_finished != nullptr) WaitForSingleObject(g_finished, kCloseWaitMs);
  return TRUE;
}

}  // namespace

void InstallSignalHandlers(velmo::workbench::CancelToken* token) {
  g_token = token;
  g_finished = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
  if (g_signal != 0 && token != nullptr) token->Cancel();
}

int ReceivedSignal() { return static_cast<int>(g_signal); }

std::string SignalName(int n) {
  switch (n) {
    case kSigInt: return "SIGINT";
    case kSigTerm: return "SIGTERM";
    case kSigHup: return "SIGHUP";
    default: return "signal " + std::to_string(n);
  }
}

void ConsoleFinished() {
  if (g_finished != nullptr) SetEvent(g_finished);
}

}  // namespace velmo::cli

#else

#include <signal.h>

#include <cerrno>

namespace velmo::cli {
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

void InstallSignalHandlers(velmo::workbench::CancelToken* token) {
  g_token = token;
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  // No SA_RESTART: a call that waits on something another user controls
  // (a lease on a file, a stopped terminal) ends with EINTR instead of
  // outliving the signal.
  sa.sa_flags = 0;
  // The others that end a process by default and that a person or a
  // supervisor may send: the same clean-up, not a port left locked.
  for (int n : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM})
    sigaction(n, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);
  if (g_signal != 0 && token != nullptr) token->Cancel();
}

int ReceivedSignal() { return g_signal; }

std::string SignalName(int n) {
  switch (n) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    case SIGQUIT: return "SIGQUIT";
    case SIGUSR1: return "SIGUSR1";
    case SIGUSR2: return "SIGUSR2";
    case SIGALRM: return "SIGALRM";
    default: return "signal " + std::to_string(n);
  }
}

void ConsoleFinished() {}

}  // namespace velmo::cli

#endif
