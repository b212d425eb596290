/*
 * Builds a port's connection in layers: the look at other holders, the operations, the line around
 * them, and the port object made on demand. Each layer uses the one before it, so teardown runs in
 * reverse. After a failure, FailureOf combines what the operations report with the system error
 * code.
 */
#include "workbench/connection.h"

#include <utility>

#include "ports/pre_run_check.h"
#include "workbench/turn_ops.h"

namespace velmo::workbench {

namespace {

std::unique_ptr<serial::PortOps> OpenOps(const Candidate& c, Environment& env, int cancel_fd) {
  if (c.number == 0) return nullptr;
  serial::PortOpsOptions options;
  // The candidate's -1 goes in as 0; cast straight to BYTE it would become 255.
  options.number = c.number > 0 ? static_cast<BYTE>(c.number) : 0;
  options.cancel_fd = cancel_fd;
  std::string error;
  return env.OpenPort(c.name, options, &error);
}

}  // namespace

Connection::Connection(const Candidate& c, Environment& env, const CancelToken& cancel,
                       const Way& way, const Warn& warn)
    : name_(c.name) {
  if (!way.look_first || c.number == 0 || !c.name.Valid()) {
    ops_ = OpenOps(c, env, cancel.Fd());
  } else {
    ports::PreRunCheck check = env.BeforeOpening(c.name, way.force, cancel.Fd());
    for (const std::string& warning : check.warnings) warn(warning);
    if (!check.go) {
      refusal_ = check.refusal;
      // A refused port still gets operations, so HasPort() stays true and callers tell a refusal
      // from a port that does not exist.
      ops_ = std::make_unique<serial::PortOps>(std::make_unique<HeldPortSerialOps>(),
                                       static_cast<BYTE>(c.number > 0 ? c.number : 1));
    } else {
#ifndef _WIN32
      // There is no ModemManager on Windows.
      hold_ = std::move(check.modem_manager);
#endif
      ops_ = OpenOps(c, env, cancel.Fd());
    }
  }
  // ops_ may be null here; the line is made regardless, because Port() and Finish() use it without
  // checking.
  line_ = std::make_unique<TurnLine>(ops_.get(), cancel, way.transcript, c.label);
}

Connection::~Connection() {
  // The port closes on the line it was opened on; the lock goes after it,
  // and ModemManager may have the port back once it is closed.
  port_.reset();
  line_.reset();
  ops_.reset();
  hold_.reset();
}

CComPort& Connection::Port() {
  if (!port_) port_ = std::make_unique<CComPort>(Number(), 9600, line_->Ops());
  return *port_;
}

void Connection::TellTo(TurnEvents& events) {
  line_->TellTo(events);
  if (ops_)
    ops_->SetWarningSink(
        [&events](const std::string& warning) { events.Line(LineKind::kWarning, warning); });
}

void Connection::Finish() {
  port_.reset();
  line_->Finish();
  // The sink holds a reference to the caller's events, so it is dropped here, before they can go
  // away.
  if (ops_) ops_->SetWarningSink(nullptr);
}

PortFailure Connection::FailureOf(bool open_failed, DWORD system_error, bool failed) const {
  PortFailure failure;
  failure.busy_holder = ops_ ? ops_->BusyHolder() : 0;
  if (open_failed) {
    // A kind that knows more than the error code (a network port) says so.
    if (ops_ && ops_->FailureCategory() != serial::OpenFailureCategory::kNone) {
      failure.category = ops_->FailureCategory();
    } else {
      ports::OpenFailureContext context;
      context.lock_holder_pid = static_cast<int>(failure.busy_holder);
      // The lock holder's process number goes in with the error code, as context for the
      // classification.
      failure.category =
          serial::ClassifyOpenFailure(name_.Device(), static_cast<int>(system_error), context);
    }
  }
  if (ops_ && failed) failure.cause = ops_->FailureCause();
  return failure;
}

}  // namespace velmo::workbench
