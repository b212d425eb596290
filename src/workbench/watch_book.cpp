/*
 * Keeps one entry per known port. Look first settles the entries against the ports present, then
 * picks those to start; the caller reports the end of each turn through TurnEnded, and until then
 * the port counts as running and is not started again. Nothing here locks.
 */
#include "workbench/watch_book.h"

namespace velmo::workbench {

std::vector<std::string> WatchBook::Look(const std::set<std::string>& present,
                                          std::uint64_t now_ms,
                                          std::vector<std::string>* gone) {
  for (auto it = m_ports.begin(); it != m_ports.end();) {
    Entry& e = it->second;
    if (present.count(it->first) == 0) {
      // The flag is still true only on the first look that misses the port, so a port whose turn
      // runs on is reported once.
      if (e.present && gone) gone->push_back(it->first);
      e.present = false;
      if (e.state == State::kRunning) {
        // Its turn fails or ends on its own; once it has, the port is as
        // good as never seen.
        e.left_while_running = true;
        ++it;
      } else {
        it = m_ports.erase(it);
      }
      continue;
    }
    // left_while_running stays set when the port is back, so TurnEnded still drops the entry and
    // the next look starts a new turn.
    e.present = true;
    ++it;
  }
  std::vector<std::string> start;
  for (const std::string& port : present) {
    auto it = m_ports.find(port);
    if (it == m_ports.end()) {
      m_ports[port] = Entry{};
      start.push_back(port);
      continue;
    }
    Entry& e = it->second;
    if (e.state == State::kNoModem && now_ms >= e.next_probe_ms) {
      e.state = State::kRunning;
      start.push_back(port);
    }
  }
  return start;
}

void WatchBook::TurnEnded(const std::string& port, Ended how, std::uint64_t now_ms) {
  auto it = m_ports.find(port);
  if (it == m_ports.end()) return;
  Entry& e = it->second;
  if (e.left_while_running) {
    // It left during the turn: when it is back, it is new.
    m_ports.erase(it);
    return;
  }
  if (how == Ended::kNoModem) {
    e.state = State::kNoModem;
    // A turn that ended at 11000 is due again from 16000 on.
    e.next_probe_ms = now_ms + kReprobeMs;
  } else {
    e.state = State::kDone;
  }
}

bool WatchBook::Running(const std::string& port) const {
  auto it = m_ports.find(port);
  return it != m_ports.end() && it->second.state == State::kRunning;
}

bool WatchBook::AnyRunning() const {
  for (const auto& p : m_ports)
    if (p.second.state == State::kRunning) return true;
  return false;
}

}  // namespace velmo::workbench
