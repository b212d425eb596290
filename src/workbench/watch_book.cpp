/*
 * Keeps one entry per port and moves it through a small state machine driven by the times the
 * caller passes in. Take hands out due work and marks the port busy; TurnEnded or LookEnded must
 * follow for that port, since nothing else ends the busy state. Claim and ClaimModem are asked
 * during a turn and refuse a modem that another port holds. The book has no lock of its own: Watch
 * holds book_mutex_ around its calls, because turns and looks run on their own threads.
 */
#include "workbench/watch_book.h"

#include "workbench/modem_groups.h"

#include <algorithm>
#include <iterator>

#include "config/check/answer_readers.h"

namespace velmo::workbench {

// Works in two passes: the first updates presence and drops ports that are gone, the second adds
// new ports and collects what is due. A port dropped in the first pass is absent from present, so
// the second cannot add it again in the same call.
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
    // Absence counts from the first Take that misses the port: missed at 10000, it is kept at
    // 11999 and gone at 12000. The subtraction is unsigned, so now_ms must not go backwards
    // between calls. The gone flag keeps a busy port from being reported twice.
    if (now_ms - e.absent_since < kSettleMs || e.gone) {
      ++it;
      continue;
    }
    // A port still settling never had a turn or look, so its going is not reported.
    if (gone && e.state != State::kSettling) gone->push_back(it->first);
    if (e.state == State::kBusy) {
      // Its turn or look fails or ends on its own; then it is forgotten.
      e.gone = true;
      ++it;
    } else {
      modem_claims_.erase(it->first);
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
        // First seen at 1000, a port is passed over until a Take at 3000 or later.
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
  // What the turn read is the port's modem's from now on, or nobody's.
  for (auto claim = claims_.begin(); claim != claims_.end();)
    claim = claim->second == port ? claims_.erase(claim) : std::next(claim);
  auto it = ports_.find(port);
  if (it == ports_.end()) return;
  Entry& e = it->second;
  // Erasing the entry lets a port that is already back start settling as new at the next Take.
  if (e.gone) {
    modem_claims_.erase(port);
    ports_.erase(it);
    return;
  }
  e.silent = false;
  e.repeat = false;
  e.other_imei.clear();
  // After the other endings the claim stays, so ClaimModem goes on refusing this modem to other
  // ports while it is watched here.
  if (how == Ended::kNoModem || how == Ended::kInterrupted) modem_claims_.erase(port);
  switch (how) {
    case Ended::kNoModem:
      e.state = State::kTurnDue;
      e.next_ms = now_ms + kReprobeMs;
      e.repeat = true;
      e.modem = Modem{};
      return;
    case Ended::kConfigured:
    case Ended::kKnown:
      if (!Identity(modem.imei).empty() &&
          std::find(configured_imeis_.begin(), configured_imeis_.end(), modem.imei) ==
              configured_imeis_.end())
        configured_imeis_.push_back(modem.imei);
      [[fallthrough]];
    case Ended::kFailed:
      e.state = State::kWatching;
      e.next_ms = now_ms + kLookEveryMs;
      e.modem = modem;
      // A placeholder or malformed IMEI becomes empty here, which makes later looks skip the
      // comparison.
      e.modem.imei = Identity(modem.imei);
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
    modem_claims_.erase(port);
    ports_.erase(it);
    return Seen::kNotLooked;
  }
  // The usual next look is set first; the branches below override it where a sooner look or a turn
  // is needed.
  e.state = State::kWatching;
  e.next_ms = now_ms + kLookEveryMs;
  switch (heard) {
    case Heard::kNotLooked:
      return Seen::kNotLooked;
    case Heard::kAnswered: {
      e.silent = false;
      const std::string read = Identity(imei);
      if (e.modem.imei.empty() || read.empty()) return Seen::kStays;
      if (read == e.modem.imei) {
        e.other_imei.clear();
        return Seen::kStays;
      }
      // With A known, a look reading B leads to another 500 ms later. A then drops the suspicion,
      // B again makes a turn due, and a third value C counts as unsteady.
      if (e.other_imei.empty()) {
        // Believed when the next look, soon, reads it again.
        e.other_imei = read;
        e.next_ms = now_ms + kRelookMs;
        return Seen::kStays;
      }
      if (read == e.other_imei) {
        e.other_imei.clear();
        e.state = State::kTurnDue;
        e.next_ms = now_ms;
        return Seen::kOtherModem;
      }
      // A third IMEI in a row, and never a silence between: the modem reads
      // its IMEI differently each time.
      e.other_imei.clear();
      // With no IMEI left to compare, later looks return kStays, so the port is not counted again
      // on each look.
      e.modem.imei.clear();
      ++unsteady_imeis_;
      return Seen::kImeiUnsteady;
    }
    case Heard::kSilent:
      break;
  }
  // A silence breaks the run of readings, so a differing IMEI must be read twice anew.
  e.other_imei.clear();
  if (!e.silent) {
    e.silent = true;
    e.silent_since = now_ms;
  }
  // First silent at 10000, the port is looked at again every 500 ms; a silent look ending at 12000
  // or later means the modem has left.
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

std::string WatchBook::Identity(const std::string& imei) {
  if (imei.size() != 15 || !config::check::LuhnValid(imei)) return "";
  // Fifteen zeros pass the Luhn check, as their sum is 0, so they need a test of their own.
  if (imei.find_first_not_of('0') == std::string::npos) return "";
  return imei;
}

bool WatchBook::Claim(const std::string& port, const std::string& imei) {
  // Whose turn read it and goes on, or who watches the modem with it.
  for (const auto& [other, e] : ports_) {
    if (other == port || e.gone) continue;
    const auto claim = claims_.find(imei);
    const bool turn_on = e.state == State::kBusy && claim != claims_.end() &&
                         claim->second == other;
    const bool watched = (e.state == State::kWatching || e.state == State::kBusy) &&
                         e.modem.imei == imei;
    if (turn_on || watched) return false;
  }
  claims_[imei] = port;
  return true;
}

bool WatchBook::ClaimModem(const std::string& port, const std::string& device,
                           const std::string& imei, std::string* holder) {
  const PortIdentity mine{device, imei};
  for (const auto& [other, who] : modem_claims_) {
    if (other == port) continue;
    auto e = ports_.find(other);
    if (e == ports_.end() || e->second.gone) continue;
    // A claim left by a port that is only waiting for a turn does not block others.
    const bool held = e->second.state == State::kBusy || e->second.state == State::kWatching;
    if (held && SameModem(PortIdentity{who.device, who.imei}, mine)) {
      if (holder) *holder = other;
      return false;
    }
  }
  modem_claims_[port] = Claimed{device, imei};
  return true;
}

std::string WatchBook::ImeiOf(const std::string& port) const {
  auto it = ports_.find(port);
  return it == ports_.end() ? std::string() : it->second.modem.imei;
}

bool WatchBook::Busy(const std::string& port) const {
  auto it = ports_.find(port);
  return it != ports_.end() && it->second.state == State::kBusy;
}

// Ports marked gone count too, until their turn or look ends.
bool WatchBook::AnyBusy() const {
  for (const auto& p : ports_)
    if (p.second.state == State::kBusy) return true;
  return false;
}

}  // namespace velmo::workbench
