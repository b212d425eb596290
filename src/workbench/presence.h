// Which ports are present while ports are watched: with named devices
// exactly those, each while it exists; else the port list, read again when
// the system tells of a tty added or removed and every kRelistMs besides. A
// port that another process holds counts as absent until it is let go.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>

#include "workbench/cancel_token.h"
#include "workbench/candidates.h"
#include "workbench/environment.h"
#include "workbench/settings.h"

namespace velmo::workbench {

class PortPresence {
 public:
  // settings and env must outlive this object.
  PortPresence(const Settings& settings, Environment& env);

  // The ports present now, by canonical name. A network port whose turn
  // is running is there: its turn holds the connection, and a server that
  // lets one client in at a time would turn a second one away.
  std::set<std::string> Present(std::uint64_t now_ms,
                                const std::function<bool(const std::string&)>& running);

  // What is known of a present port, for its turn.
  Candidate CandidateFor(const std::string& canonical);

  // Up to timeout_ms, less when cancelled or told of a port added or removed.
  void Wait(int timeout_ms, const CancelToken& cancel);

 private:
  static constexpr std::uint64_t kRelistMs = 2000;

  void RefreshList(std::uint64_t now_ms);

  const Settings& settings_;
  Environment& env_;
  std::map<std::string, serial::PortName> devices_;
  std::map<std::string, std::pair<ports::SerialPortInfo, Candidate>> listed_;
  bool relist_ = true;
  std::uint64_t listed_at_ = 0;
};

}  // namespace velmo::workbench
