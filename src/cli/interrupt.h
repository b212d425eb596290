// Ctrl+C, SIGTERM and SIGHUP (and SIGQUIT, SIGUSR1, SIGUSR2 and SIGALRM,
// which would otherwise end the process without it) end the runs in progress instead of the
// process: the handler only cancels the engine's token, whose descriptor
// every serial wait and pause watches (CPosixSerialOps::SetCancelFd), so
// each run ends at once, closes its port properly (exclusive mode cleared,
// lock file removed, line settings put back) and the program exits with
// 128 + the signal number. SIGPIPE is ignored: a closed output is a write
// error.
//
// On the Windows console the console's control events do the same, each
// counted as the signal a Linux terminal sends for it: Ctrl+C and
// Ctrl+Break as SIGINT (2), closing the window as SIGHUP (1), logging off
// and shutting down as SIGTERM (15). Each run ends at its next wait (the
// token is looked at before each one). Windows ends the process once the
// handler of a close, log-off or shut-down returns, so that handler waits
// for Finished, up to the few seconds Windows allows.
#pragma once

#include <string>

#include "workbench/cancel_token.h"

namespace velmo::cli {

// token (which must live as long as the process) is cancelled by the
// first of these signals, also by one that came before this call.
void InstallSignalHandlers(velmo::workbench::CancelToken* token);
// The signal received; 0 while none has come.
int ReceivedSignal();
// "SIGINT" and so on.
std::string SignalName(int signal_number);
// The program has said all it will: a console window being closed may go.
void ConsoleFinished();

}  // namespace velmo::cli
