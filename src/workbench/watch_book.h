// The watch's memory of the ports it has seen and of the modems behind them:
// what is due on each port (a turn, or a look at the modem), given the ports
// present now and the time. No I/O and no clock of its own, so that each
// rule can be checked on a table of moments.
//
// A port new to the book settles first: it gets its turn once it has been
// present for kSettleMs without a break, so that a cable that makes and
// breaks contact costs no run at all. An absence shorter than kSettleMs is
// a flicker: the port is the one it was, and whatever it had (a configured
// modem above all) it still has. A port absent for kSettleMs is gone; back
// later, it is new.
//
// A port where no modem answered gets a turn again kReprobeMs after its
// walk, for a modem switched on at an adapter that is already there.
//
// A port where a modem answered (configured, or failed) is looked at again
// every kLookEveryMs with "AT" at the rates it should answer at, and with
// AT+CGSN where its IMEI is known. A modem that answers with another IMEI is
// a new modem: its turn is due at once. One that stays silent for kSettleMs
// has left the port, which is then walked like a port without a modem, so
// that what answers there next gets a turn; a shorter silence is a flicker.
// A turn that reads an IMEI configured before in this watch does not write
// that modem again (Ended::kKnown), nor one that another port's turn has
// read just before it: two ports answering with one IMEI at once are two
// ports of one modem (Claim).
//
// Only a real IMEI identifies a modem (Identity): 15 digits whose check
// digit is right, and not the all-zero placeholder of cheap modems. Where
// the modem gives none, its identity rests on the port's presence alone.
// Nor does an IMEI that reads differently from one time to the next: a look
// that reads another IMEI is only believed when the look after it reads
// that one again. A port that never went silent and read three different
// IMEIs in a row holds the same modem (Seen::kImeiUnsteady, once), known by
// its presence from then on.
//
// A turn cut short by a signal is not repeated (the watch is ending).
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace velmo::workbench {

class WatchBook {
 public:
  // A port must be present this long, without a break, before its first
  // turn; an absence or a silence shorter than this is a flicker.
  static constexpr std::uint64_t kSettleMs = 2000;
  // From the end of a probe walk that found nothing to the next walk.
  static constexpr std::uint64_t kReprobeMs = 5000;
  // From the end of a look at a modem to the next look.
  static constexpr std::uint64_t kLookEveryMs = 5000;
  // From a look nobody answered to the next, while the silence is shorter
  // than kSettleMs.
  static constexpr std::uint64_t kRelookMs = 500;

  enum class Ended {
    kConfigured,   // configured, with or without the advisory
    kFailed,       // a modem answered and its run failed
    kNoModem,      // nothing answered the walk (or the port did not open)
    kKnown,        // a modem configured before in this watch: not written again
    kInterrupted,  // cut short by a signal
  };
  // What a turn learnt of the modem on the port, for the looks that follow.
  struct Modem {
    // Where it answers "AT", in order; 0: no more.
    unsigned long rates[2] = {0, 0};
    std::string imei;                  // empty: not read
  };

  // What is due on a port.
  struct Due {
    std::string port;
    bool look = false;    // a look at the modem; else a turn
    bool repeat = false;  // a turn: the port's last walk found no modem either
    Modem modem;          // a look: where to look, and the IMEI to read again
  };

  // The ports present at now_ms (any order). Returns what is due, in name
  // order, and marks those ports busy. Ports gone (absent for kSettleMs)
  // are put in *gone (when not null), each once.
  std::vector<Due> Take(const std::set<std::string>& present, std::uint64_t now_ms,
                        std::vector<std::string>* gone = nullptr);

  // A turn on port has ended at now_ms.
  void TurnEnded(const std::string& port, Ended how, const Modem& modem, std::uint64_t now_ms);

  enum class Heard {
    kAnswered,  // "AT" was answered (imei: what AT+CGSN read, if asked)
    kSilent,    // the port opened and nothing answered
    kNotLooked, // the port did not open (held by another program), or a cancel
  };
  enum class Seen {
    kStays,       // the same modem, as far as can be told
    kOtherModem,  // another IMEI: its turn is due
    kSilent,      // silent for less than kSettleMs so far
    kModemLeft,   // silent for kSettleMs: walked like a port without a modem
    kNotLooked,
    kImeiUnsteady,  // the IMEI reads differently each time: the same modem
  };
  // A look on port has ended at now_ms.
  Seen LookEnded(const std::string& port, Heard heard, const std::string& imei,
                 std::uint64_t now_ms);

  // The IMEI as the watch knows modems by it; empty for no real IMEI.
  static std::string Identity(const std::string& imei);

  // A turn on port has read this IMEI (an Identity) before anything is
  // written: false when the IMEI belongs to the modem of another port whose
  // turn goes on or which is being watched, so that one modem answering on
  // two ports is written once. True otherwise, and the IMEI is port's.
  bool Claim(const std::string& port, const std::string& imei);

  // As Claim, for a port of a USB device (device: Candidate::device) whose
  // IMEI may be unknown (imei empty): false when a port of the same modem
  // (modem_groups.h: one device and no two IMEIs, or one IMEI) has a turn
  // going on or is being watched, with that port in *holder. True
  // otherwise, and the modem is port's until its turn finds none.
  bool ClaimModem(const std::string& port, const std::string& device, const std::string& imei,
                  std::string* holder);

  // How many ports held a modem whose IMEI read differently each time.
  unsigned UnsteadyImeis() const { return unsteady_imeis_; }

  // The IMEIs of the modems configured so far.
  const std::vector<std::string>& ConfiguredImeis() const { return configured_imeis_; }
  // The IMEI the port's modem had, when read; empty otherwise.
  std::string ImeiOf(const std::string& port) const;

  bool Busy(const std::string& port) const;
  // Some turn or look has not ended yet.
  bool AnyBusy() const;

 private:
  enum class State {
    kSettling,  // new: waits for kSettleMs of presence
    kTurnDue,   // a turn at next_ms
    kBusy,      // a turn or a look goes on
    kWatching,  // a modem: a look at next_ms
    kDone,      // nothing more (interrupted)
  };
  struct Entry {
    State state = State::kSettling;
    bool present = true;
    std::uint64_t present_since = 0;
    std::uint64_t absent_since = 0;
    bool gone = false;  // absent for kSettleMs while busy: forgotten at the end
    bool repeat = false;
    std::uint64_t next_ms = 0;
    Modem modem;
    bool silent = false;
    std::uint64_t silent_since = 0;
    // Another IMEI a look read, to be believed when the next look reads it
    // again; empty when none.
    std::string other_imei;
  };
  std::map<std::string, Entry> ports_;
  // Port: who its modem is (its device and IMEI), from a ClaimModem until
  // a turn there finds no modem or the port is gone.
  struct Claimed {
    std::string device, imei;
  };
  std::map<std::string, Claimed> modem_claims_;
  // IMEI: the port whose turn read it, until that turn ends.
  std::map<std::string, std::string> claims_;
  unsigned unsteady_imeis_ = 0;
  std::vector<std::string> configured_imeis_;  // each once, in the order configured
};

}  // namespace velmo::workbench
