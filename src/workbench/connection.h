// A port's connection for one turn, probe walk, inspection or look: the look
// before the open, the port's operations, the line a run goes on (the
// cancel check and the transcript around them), the port object, and what
// the port says of a failure. Opened fresh, or taken over from the probe
// walk that left it open where the modem answered.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "ports/modem_manager.h"
#include "ports/open_failure.h"
#include "serial/com_port.h"
#include "serial/serial_ops_factory.h"
#include "workbench/cancel_token.h"
#include "workbench/candidates.h"
#include "workbench/environment.h"
#include "workbench/events.h"
#include "workbench/settings.h"
#include "workbench/turn_ui.h"

namespace velmo::workbench {

// What the port said of a failure.
struct PortFailure {
  serial::OpenFailureCategory category = serial::OpenFailureCategory::kNone;  // of a failed open
  long busy_holder = 0;  // the lock holder of a port found busy
  std::string cause;     // as TurnOutcome::cause
};

class Connection {
 public:
  struct Way {
    bool look_first = true;   // the look before the open (other holders, ModemManager)
    bool force = false;       // the look warns of other holders instead of refusing
    bool transcript = false;  // every byte on the line as transcript lines
  };
  using Warn = std::function<void(const std::string&)>;
  // A turn's, a probe walk's and an inspection's: the look first (forced
  // as the settings say), the transcript when asked for.
  static Way WayOf(const Settings& settings) {
    return Way{true, settings.force, settings.transcript};
  }
  // The look's warnings as the events' warning lines.
  static Warn WarnTo(TurnEvents& events) {
    return [&events](const std::string& warning) { events.Line(LineKind::kWarning, warning); };
  }

  // The candidate's port, on new operations. The look's warnings go to
  // warn. Refused by the look, the operations fail to open as a held port
  // does (Refusal says why); ModemManager's hold, where it let go, is kept
  // until the connection ends. cancel and env must outlive it.
  Connection(const Candidate& c, Environment& env, const CancelToken& cancel, const Way& way,
             const Warn& warn);
  // The port object first, then the line it runs on, the operations and
  // their lock, and ModemManager's hold last.
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Operations were made for the port (none for a number out of range, or
  // a name no kind reads).
  bool HasPort() const { return ops_ != nullptr; }
  const std::string& Refusal() const { return refusal_; }
  // The COM number the run names the port by.
  BYTE Number() const { return ops_ ? ops_->Number() : 1; }
  ISerialOps& Line() { return line_->Ops(); }
  // The port object on the line, made at 9600 bit/s at first use: a walk
  // opens it at each of its rates, and the run goes on from where it left
  // it.
  CComPort& Port();
  bool HasOpenPort() const { return port_ != nullptr; }

  // From now on the transcript's lines and the port's warnings go to
  // events; those kept so far are told first.
  void TellTo(TurnEvents& events);
  // The port object closed, the transcript told to its end, the warnings
  // no longer told; the lock and the hold stay until the connection ends.
  void Finish();

  // What the port says of a walk or run that ended so.
  PortFailure FailureOf(bool open_failed, DWORD system_error, bool failed) const;
  // What the port said it is (a network port's server); may be empty.
  std::string Adapter() const { return ops_ ? ops_->Adapter() : std::string(); }

 private:
  serial::PortName name_;
  std::unique_ptr<ports::ModemManagerHold> hold_;
  std::unique_ptr<serial::PortOps> ops_;
  std::unique_ptr<TurnLine> line_;
  std::unique_ptr<CComPort> port_;
  std::string refusal_;
};

// What a probe walk leaves where the modem answered: its connection, and
// the token the turn or inspection that goes on from it takes over.
struct ProbeConnection {
  std::unique_ptr<CancelToken> cancel;
  std::unique_ptr<Connection> connection;  // made on cancel, and ended before it
};

}  // namespace velmo::workbench
