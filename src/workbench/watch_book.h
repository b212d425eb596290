// --watch's memory of the ports it has seen: which to start a turn on, given
// the ports present now and the time. No I/O and no clock of its own, so
// that each rule can be checked on a table of moments.
//
// A port present and not yet seen gets a turn at once. A turn where a modem
// answered (configured or failed) is not repeated while the port stays: it
// runs again only once the port has left and come back. A port where no
// modem answered is probed again after kReprobeMs, for a modem switched on
// at an adapter that is already there. A turn cut short by a signal is not
// repeated either (the watch is ending).
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace velmo::workbench {

class WatchBook {
 public:
  // From the end of a probe walk that found nothing to the next walk.
  static constexpr std::uint64_t kReprobeMs = 5000;

  enum class Ended { kModem, kNoModem, kInterrupted };

  // The ports present at now_ms (any order). Returns the ports to start a
  // turn on, in name order, and marks them running. Ports that were known
  // and are no longer present are put in *gone (when not null).
  std::vector<std::string> Look(const std::set<std::string>& present,
                                std::uint64_t now_ms,
                                std::vector<std::string>* gone = nullptr);

  // A turn on port has ended at now_ms.
  void TurnEnded(const std::string& port, Ended how, std::uint64_t now_ms);

  bool Running(const std::string& port) const;
  // Some turn has not ended yet.
  bool AnyRunning() const;

 private:
  enum class State { kRunning, kDone, kNoModem };
  struct Entry {
    State state = State::kRunning;
    bool present = true;
    bool left_while_running = false;
    std::uint64_t next_probe_ms = 0;
  };
  std::map<std::string, Entry> m_ports;
};

}  // namespace velmo::workbench
