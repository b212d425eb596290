// What the engine tells a front end while it works: for the engine as a
// whole (EngineEvents) and, per port, for each turn (TurnEvents).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "ports/serial_port_info.h"
#include "workbench/cancel_token.h"
#include "workbench/candidates.h"
#include "workbench/outcomes.h"
#include "workbench/watch_book.h"

namespace velmo::workbench {

// What a turn is doing: probing at a rate, or a command of the run.
struct TurnStatus {
  unsigned long probe_rate = 0;  // when probing
  std::string step;              // the command, when not probing
  // "probing at 9600 bit/s", "AT&F"
  std::string Text() const;
};

// Where a turn that was cut short had got to, for "interrupted ...": " while
// probing at 2400 bit/s", " during AT&F", or nothing when it had not begun.
// last_step is TurnStatus::Text() of its last status.
std::string WhereCutShort(const std::string& last_step);

// Lines for the engineer, without their line feed.
enum class LineKind {
  kError,       // the text of the run's error box
  kAdvisory,    // the advisory box's text
  kSuccess,     // the success box's text
  kFinding,     // a line of the check's findings
  kVerification,  // a line of the verification: a setting, the verdict
  kTranscript,  // a transcript line ("[   12 ms] > AT[CR]")
  kWarning,     // what the run goes on despite (a lock file that could not be made)
};

// One port's events while its turn goes on, on the turn's own thread.
class TurnEvents {
 public:
  virtual ~TurnEvents() = default;
  virtual void StatusChanged(const TurnStatus&) {}
  // The run has ended with this result; the lines of its boxes (kError,
  // kAdvisory, kSuccess) come next.
  virtual void RunEnded(const config::RunResult&) {}
  virtual void Line(LineKind, const std::string&) {}
  // An inspection's probe walk has ended (the look at the modem follows).
  virtual void ProbeEnded(const config::ProbeResult&) {}
  virtual void TurnEnded(const TurnOutcome&) {}
};

// What a look at a configured (or failed) port came to, while ports are
// watched.
struct LookReport {
  WatchBook::Seen seen = WatchBook::Seen::kNotLooked;
  std::string imei;         // read by the look, when asked
  std::string before_imei;  // the port's modem's IMEI until now
};

class EngineEvents {
 public:
  virtual ~EngineEvents() = default;
  // A listed port left out of the candidates: another program holds it.
  virtual void LeftOut(const ports::SerialPortInfo&) {}
  // The candidates, before any is probed.
  virtual void Candidates(const std::vector<Candidate>&) {}
  // A probe walk of the choice has ended; one at a time.
  virtual void ProbeEnded(const PortProbe&) {}
  // A turn starts on the candidate; its events go to what this returns
  // (null: none). cancel ends that turn alone.
  virtual std::unique_ptr<TurnEvents> TurnStarted(const Candidate&, CancelToken& /*cancel*/) {
    return nullptr;
  }
  // A port of a modem whose command port (command) has had its turn: it is
  // left alone, not walked (a port udev's rules mark as one of a modem's).
  virtual void OtherPortOfModem(const Candidate& /*port*/, const Candidate& /*command*/) {}
  // A watched port has gone.
  virtual void PortGone(const Candidate&) {}
  // A look at the modem on a watched port starts (told on the thread that
  // starts it), and has ended (on the look's own thread).
  virtual void LookStarted(const Candidate&) {}
  virtual void LookEnded(const Candidate&, const LookReport&) {}
};

}  // namespace velmo::workbench
