// Where --watch learns which ports are present.
//
// With --device paths: exactly those, each present while its path exists
// (a symlink counts while it leads somewhere). Otherwise the port list: on
// Linux listed again when udev tells of a tty added or removed (a libudev
// monitor) and every few seconds besides; on Windows listed every few
// seconds. A port that another process holds counts as absent until it is
// let go.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "cli/candidates.h"
#include "cli/cli_options.h"

class CPortWatch {
 public:
  explicit CPortWatch(const CliOptions& options);
  ~CPortWatch();
  CPortWatch(const CPortWatch&) = delete;
  CPortWatch& operator=(const CPortWatch&) = delete;

  // The ports present now, by name.
  std::set<std::string> Present(std::uint64_t now_ms);
  // What is known of a present port, for its turn.
  Candidate CandidateFor(const std::string& name) const;
  // Waits up to timeout_ms for a udev event or a signal.
  void Wait(int timeout_ms);
  // udev events are watched (Linux without --device).
  bool Monitoring() const { return m_monitorFd >= 0; }

 private:
  static constexpr std::uint64_t kRelistMs = 2000;

  // Reads the port list again when asked to or when it is kRelistMs old.
  void RefreshList(std::uint64_t now_ms);

  CliOptions m_options;
  std::map<std::string, SerialPortInfo> m_listed;  // the last listing
  bool m_relist = true;
  std::uint64_t m_listedAt = 0;
  struct udev* m_udev = nullptr;
  struct udev_monitor* m_monitor = nullptr;
  int m_monitorFd = -1;
};
