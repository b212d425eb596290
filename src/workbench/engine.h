// The many-port engine: candidates, the probe walk on all of them at once,
// the choice of --port auto, port turns (one thread, one connection, one
// whole run per port), watching ports come and go, and the report as an
// observer of finished turns.
//
// It speaks to no console. What happens goes to the events a front end
// hands in: for the engine as a whole (EngineEvents) and, per port, for each
// turn (TurnEvents). Cancelling is a token: the engine's own, handed in, and
// one per turn below it, so that one turn can stop alone.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "config/check/modem_check.h"
#include "config/modem_config.h"
#include "config/run_result.h"
#include "config/verify/profile_verify.h"
#include "workbench/cancel_token.h"
#include "workbench/candidates.h"
#include "workbench/environment.h"
#include "workbench/report.h"
#include "workbench/summary.h"
#include "workbench/watch_book.h"

namespace velmo::workbench {

struct Settings {
  // The candidates: exactly these ports (each once); empty: the listed
  // ports that nobody holds.
  std::vector<PortName> devices;
  // Only COM n (its tty on Linux) among the listed ports, when not 0.
  int port_number = 0;
  int rate_index = 2;     // into modem_config::kTargetRates; -1: not one of them
  bool check = false;     // after a success, the read-only look at the modem
  // After a success (and the check), whether the modem comes back with the
  // profile it stored: after ATZ, or after a restart.
  bool verify = false;
  velmo::verify::Method verify_method = velmo::verify::Method::kSoft;
  bool transcript = false;  // every byte on the line as TurnEvents lines
  std::string report_path;  // JSON Lines, one per modem; empty: none
  // --force: a port that other programs hold (or ModemManager would not
  // let go of) is opened all the same, with a warning, instead of refused.
  bool force = false;
};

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

// What a turn came to.
struct TurnOutcome {
  Candidate candidate;
  modem_config::RunResult result;
  bool checked = false;  // the check ran: check holds its findings
  modem_check::CheckResult check;
  bool verified = false;  // the verification ran to its end: verify holds it
  velmo::verify::VerifyResult verify;
  // Cut short by a cancel (the turn's or the engine's): not the run's
  // outcome, and no record of it.
  bool cancelled = false;
  std::string last_step;  // TurnStatus::Text() of the last status; may be empty
  long busy_holder = 0;   // the lock holder of a port found busy
  // Why the port was not opened at all: other programs hold it (the look
  // before the open); the run then failed as a busy port's open fails.
  std::string refusal;
  // Why the port failed, as its kind tells it (a network port: the server
  // refused the rate, closed the connection); empty when the run did not
  // fail there or the system's error code says it all.
  std::string cause;
  // --watch: a port where no modem answered before, walked again.
  bool repeat = false;
  // --watch with the check: the modem answered with an IMEI configured
  // earlier in this watch, and nothing was sent to it but the walk's "AT"
  // and AT+CGSN. No run, no record, not a row.
  bool known_modem = false;
  std::string imei;  // the modem's IMEI, when read (the check, or before the run)
  bool recorded = false;     // a record belongs to this turn
  std::string report_error;  // the record could not be written: why
  PortRow row;               // its line of the summary
};

// One port's events while its turn goes on, on the turn's own thread.
class TurnEvents {
 public:
  virtual ~TurnEvents() = default;
  virtual void StatusChanged(const TurnStatus&) {}
  // The run has ended with this result; the lines of its boxes (kError,
  // kAdvisory, kSuccess) come next.
  virtual void RunEnded(const modem_config::RunResult&) {}
  virtual void Line(LineKind, const std::string&) {}
  // --inspect: the probe walk has ended (the look at the modem follows).
  virtual void ProbeEnded(const modem_config::ProbeResult&) {}
  virtual void TurnEnded(const TurnOutcome&) {}
};

// What a look at a configured (or failed) port in --watch came to.
struct LookReport {
  WatchBook::Seen seen = WatchBook::Seen::kNotLooked;
  std::string imei;         // read by the look, when asked
  std::string before_imei;  // the port's modem's IMEI until now
};

// Ports whose probe walk was cut short because the system ran out of
// something every open needs (descriptors, memory): their verdict is not
// known. count 0: every candidate was probed.
struct Shortfall {
  std::size_t count = 0;
  std::size_t of = 0;        // the candidates
  DWORD system_error = 0;    // the first such failure's code
};

// The system error means the process or the system ran out of descriptors
// or memory, not that the port is wrong.
bool OutOfResources(DWORD system_error);
// The connection a probe walk leaves open where the modem answered, at the
// rate it answered at, with the port's operations and lock: nothing more
// is sent on it until the run goes on from it (RunFound, InspectFound) or
// it is let go with the probe.
struct ProbeConnection;

// One port's probe walk, sending only "AT".
struct PortProbe {
  Candidate candidate;
  modem_config::ProbeResult result;
  OpenFailureCategory open_failure = OpenFailureCategory::kNone;
  long busy_holder = 0;
  std::string refusal;                // as TurnOutcome::refusal
  std::vector<std::string> warnings;  // of the look before the open
  std::string cause;  // as TurnOutcome::cause
  // Where the modem answered; null elsewhere.
  std::shared_ptr<ProbeConnection> connection;
};

class EngineEvents {
 public:
  virtual ~EngineEvents() = default;
  // A listed port left out of the candidates: another program holds it.
  virtual void LeftOut(const SerialPortInfo&) {}
  // The candidates, before any is probed.
  virtual void Candidates(const std::vector<Candidate>&) {}
  // A probe walk of ChoosePort has ended; one at a time.
  virtual void ProbeEnded(const PortProbe&) {}
  // A turn starts on the candidate; its events go to what this returns
  // (null: none). cancel ends that turn alone.
  virtual std::unique_ptr<TurnEvents> TurnStarted(const Candidate&, CancelToken& /*cancel*/) {
    return nullptr;
  }
  // --watch: the port has gone.
  virtual void PortGone(const Candidate&) {}
  // --watch: a look at the modem on a port starts (told on the thread that
  // starts it), and has ended (on the look's own thread).
  virtual void LookStarted(const Candidate&) {}
  virtual void LookEnded(const Candidate&, const LookReport&) {}
};

// --port auto's finding: which candidates a modem answers on.
struct AutoChoice {
  std::vector<PortProbe> probes;  // in the candidates' order
  std::vector<PortProbe*> found;  // those where a modem answered
  bool cancelled = false;
  Shortfall shortfall;            // candidates whose walk could not be made
};

// --inspect's finding.
struct Inspection {
  modem_config::ProbeResult probe;
  OpenFailureCategory open_failure = OpenFailureCategory::kNone;
  long busy_holder = 0;
  std::string refusal;  // as TurnOutcome::refusal
  std::string cause;  // as TurnOutcome::cause
  modem_check::CheckResult check;           // when the modem answered
  modem_check::SettingsResult settings;     // when the modem answered
  bool cancelled = false;
  std::string last_step;
};

// How a turn is run.
struct TurnOptions {
  // A port where no modem answered gets a record too (a single run).
  bool record_without_modem = true;
  bool repeat = false;  // TurnOutcome::repeat
  // Before anything is written: the walk, then AT+CGSN; a modem whose IMEI
  // is among configured_imeis is left as it is (TurnOutcome::known_modem).
  bool identify = false;
  std::vector<std::string> configured_imeis;
};

class Engine {
 public:
  // cancel and env must outlive the engine.
  Engine(Settings settings, CancelToken& cancel, Environment& env = SystemEnvironment());
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  const Settings& GetSettings() const { return settings_; }

  // Opens the report when the settings name one; false with why.
  bool OpenReport(std::string* error);

  std::vector<Candidate> Candidates(EngineEvents& events);

  // Every candidate's probe walk at once; then which answered.
  AutoChoice ChoosePort(EngineEvents& events);

  // One whole run on the candidate, on ops when given, else on new ones.
  TurnOutcome RunTurn(const Candidate& candidate, EngineEvents& events,
                      std::unique_ptr<PortOps> ops = nullptr,
                      const TurnOptions& options = {});
  // The run on the connection the probe left open where the modem
  // answered (ChoosePort): from AT&F on, at the rate the walk found,
  // without walking again. The walk's steps are the run's first ones, and
  // with a transcript its lines come first. The connection is let go.
  TurnOutcome RunFound(PortProbe& probe, EngineEvents& events,
                       const TurnOptions& options = {});

  // --all: every candidate's turn at once. The rows of every candidate, in
  // their order; *shortfall (when given) counts those whose walk could not
  // be made for want of descriptors or memory.
  std::vector<PortRow> RunAll(EngineEvents& events, Shortfall* shortfall = nullptr);

  // --watch: a turn on each port once it has settled, looks at the modems
  // found, and a turn again for a new modem, by WatchBook's rules, until
  // the engine is cancelled. With the check, a turn reads the IMEI before
  // it writes anything, and a look reads it again. The rows of the turns
  // where a modem answered, in the order they ended.
  std::vector<PortRow> RunWatch(EngineEvents& events);

  // --inspect: the probe walk, then only queries.
  Inspection Inspect(const Candidate& candidate, TurnEvents& events,
                     std::unique_ptr<PortOps> ops = nullptr);
  // The same queries on the connection a probe left open (ChoosePort).
  Inspection InspectFound(PortProbe& probe, TurnEvents& events);

  // A record could not be written, in any turn so far.
  bool ReportFailed() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  Settings settings_;
};

}  // namespace velmo::workbench
