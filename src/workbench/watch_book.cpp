#include "workbench/watch_book.h"

#include <algorithm>

namespace velmo::workbench {

std::vector<WatchBook::Due> WatchBook::Take(const std::set<std::string>& present,
                                            std::uint64_t now_ms,
                                            std::vector<std::string>* gone) {
  for (auto it = ports_.begin(); it != ports_.end();) {
    Entry& e = it->second;
    if (present.count(it->first) != 0) {
      if (!e.present) {
        e.present = true;
        // Back within kSettleMs: the same port. One that had not settled
        // yet starts its settling anew.
        if (e.state == State::kSettling) e.present_since = now_ms;
      }
      ++it;
      continue;
    }
    if (e.present) {
      e.present = false;
      e.absent_since = now_ms;
    }
    if (now_ms - e.absent_since < kSettleMs || e.gone) {
      ++it;
      continue;
    }
    if (gone && e.state != State::kSettling) gone->push_back(it->first);
    if (e.state == State::kBusy) {
      // Its turn or look fails or ends on its own; then it is forgotten.
      e.gone = true;
      ++it;
    } else {
      it = ports_.erase(it);
    }
  }

  std::vector<Due> due;
  for (const std::string& port : present) {
    auto found = ports_.find(port);
    if (found == ports_.end()) {
      Entry fresh;
      fresh.present_since = now_ms;
      found = ports_.emplace(port, fresh).first;
    }
    Entry& e = found->second;
    if (e.gone) continue;  // back while its last turn goes on: new after it
    Due d;
    d.port = port;
    switch (e.state) {
      case State::kSettling:
        if (now_ms - e.present_since < kSettleMs) continue;
        break;
      case State::kTurnDue:
        if (now_ms < e.next_ms) continue;
        d.repeat = e.repeat;
        break;
      case State::kWatching:
        if (now_ms < e.next_ms) continue;
        d.look = true;
        d.modem = e.modem;
        break;
      case State::kBusy:
      case State::kDone:
        continue;
    }
    e.state = State::kBusy;
    due.push_back(d);
  }
  return due;
}

void WatchBook::TurnEnded(const std::string& port, Ended how, const Modem& modem,
                          std::uint64_t now_ms) {
  auto it = ports_.find(port);
  if (it == ports_.end()) return;
  Entry& e = it->second;
  if (e.gone) {
    ports_.erase(it);
    return;
  }
  e.silent = false;
  e.repeat = false;
  switch (how) {
    case Ended::kNoModem:
      e.state = State::kTurnDue;
      e.next_ms = now_ms + kReprobeMs;
      e.repeat = true;
      e.modem = Modem{};
      return;
    case Ended::kConfigured:
    case Ended::kKnown:
      if (!modem.imei.empty() && std::find(configured_imeis_.begin(), configured_imeis_.end(),
                                           modem.imei) == configured_imeis_.end())
        configured_imeis_.push_back(modem.imei);
      [[fallthrough]];
    case Ended::kFailed:
      e.state = State::kWatching;
      e.next_ms = now_ms + kLookEveryMs;
      e.modem = modem;
      return;
    case Ended::kInterrupted:
      e.state = State::kDone;
      return;
  }
}

WatchBook::Seen WatchBook::LookEnded(const std::string& port, Heard heard,
                                     const std::string& imei, std::uint64_t now_ms) {
  auto it = ports_.find(port);
  if (it == ports_.end()) return Seen::kNotLooked;
  Entry& e = it->second;
  if (e.gone) {
    ports_.erase(it);
    return Seen::kNotLooked;
  }
  e.state = State::kWatching;
  e.next_ms = now_ms + kLookEveryMs;
  switch (heard) {
    case Heard::kNotLooked:
      return Seen::kNotLooked;
    case Heard::kAnswered:
      e.silent = false;
      if (!e.modem.imei.empty() && !imei.empty() && imei != e.modem.imei) {
        e.state = State::kTurnDue;
        e.next_ms = now_ms;
        return Seen::kOtherModem;
      }
      return Seen::kStays;
    case Heard::kSilent:
      break;
  }
  if (!e.silent) {
    e.silent = true;
    e.silent_since = now_ms;
  }
  if (now_ms - e.silent_since < kSettleMs) {
    e.next_ms = now_ms + kRelookMs;
    return Seen::kSilent;
  }
  // Whatever answers here from now on is a new modem.
  e.silent = false;
  e.state = State::kTurnDue;
  e.next_ms = now_ms;
  e.modem = Modem{};
  return Seen::kModemLeft;
}

std::string WatchBook::ImeiOf(const std::string& port) const {
  auto it = ports_.find(port);
  return it == ports_.end() ? std::string() : it->second.modem.imei;
}

bool WatchBook::Busy(const std::string& port) const {
  auto it = ports_.find(port);
  return it != ports_.end() && it->second.state == State::kBusy;
}

bool WatchBook::AnyBusy() const {
  for (const auto& p : ports_)
    if (p.second.state == State::kBusy) return true;
  return false;
}

}  // namespace velmo::workbench
