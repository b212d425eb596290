#include "cli/open_hint.h"

#ifndef _WIN32
#include <chrono>
#include <mutex>
#endif

#include "ports/open_failure.h"
#include "ports/port_list.h"

namespace velmo::cli {

namespace {

#ifdef _WIN32
std::vector<ports::SerialPortInfo> PresentPorts() { return ports::ListSerialPorts(); }
#else
// The ports present, for the hints of ports that fail together (ten
// thousand --device paths that do not exist): one look at the system, a
// walk over sysfs and /proc, serves every hint within this long of it.
constexpr auto kListServes = std::chrono::seconds(1);

std::mutex g_list_lock;
std::vector<ports::SerialPortInfo> g_list;
std::chrono::steady_clock::time_point g_listed_at;
bool g_listed = false;

std::vector<ports::SerialPortInfo> PresentPorts() {
  std::lock_guard<std::mutex> hold(g_list_lock);
  const auto now = std::chrono::steady_clock::now();
  if (!g_listed || now - g_listed_at > kListServes) {
    g_list = ports::ListSerialPorts();
    // Taken after the look, which may itself be slow.
    g_listed_at = std::chrono::steady_clock::now();
    g_listed = true;
  }
  return g_list;
}
#endif

}  // namespace

std::string OpenFailureHint(const std::string& device, DWORD system_error,
                            long holder) {
  if (system_error == 0 && holder == 0) return std::string();
  ports::OpenFailureContext context;
  context.lock_holder_pid = static_cast<int>(holder);
  return ports::ExplainOpenFailure(device, static_cast<int>(system_error),
                            PresentPorts(), context);
}

}  // namespace velmo::cli
