#include "cli/open_hint.h"

#include "ports/open_failure.h"
#include "ports/port_list.h"

namespace velmo::cli {

std::string OpenFailureHint(const std::string& device, DWORD system_error,
                            long holder) {
  if (system_error == 0 && holder == 0) return std::string();
  ports::OpenFailureContext context;
  context.lock_holder_pid = static_cast<int>(holder);
  return ports::ExplainOpenFailure(device, static_cast<int>(system_error),
                            ports::ListSerialPorts(), context);
}

}  // namespace velmo::cli
