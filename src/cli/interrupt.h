// Ctrl+C, SIGTERM and SIGHUP end the runs in progress instead of the
// process: the handler only writes to a pipe, which every serial wait and
// pause also watches (CPosixSerialOps::SetCancelFd), so each run ends at
// once, closes its port properly (exclusive mode cleared, lock file
// removed, line settings put back) and the program exits with 128 + the
// signal number. SIGPIPE is ignored: a closed output is a write error.
#pragma once

#include <string>

namespace cli_interrupt {

void Install();
// Read end of the pipe; -1 where there is none (Windows).
int CancelFd();
// The signal received; 0 while none has come.
int Received();
// "SIGINT" and so on.
std::string SignalName(int signal_number);

}  // namespace cli_interrupt
