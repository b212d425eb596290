// One line, in plain words, on why a port could not be opened and what to
// do about it; printed after the run's own text. Empty when nothing more
// can be said.
#pragma once

#include <string>

#include "serial/win_types.h"

namespace velmo::cli {

// device: the path or COM name as the user gave it (or the default path of
// COMn); system_error: errno on Linux, GetLastError on Windows; holder: a
// process known to hold the port's lock, 0 when none is known.
std::string OpenFailureHint(const std::string& device, DWORD system_error,
                            long holder);

}  // namespace velmo::cli
