// What a configuration run on one port talks to: its user interface (the
// selections, the boxes and the progress, all as the turn's events) and
// the line it runs on (the port's operations behind the cancel token's
// check, and the transcript when asked for).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "config/config_ui.h"
#include "serial/serial_ops_factory.h"
#include "serial/transcript_serial_ops.h"
#include "workbench/cancel_token.h"
#include "workbench/events.h"
#include "workbench/turn_ops.h"

namespace velmo::workbench {

// The run's user interface in a turn: the selections from the candidate
// and the settings, boxes and progress as the turn's events.
class TurnUi : public IConfigUi, public IConfigProgress {
 public:
  TurnUi(int port_index, int rate_index, const CancelToken& cancel, TurnEvents& events)
      : port_index_(port_index), rate_index_(rate_index), cancel_(cancel), events_(events) {}

  int GetPortSelection() override { return port_index_; }
  int GetRateSelection() override { return rate_index_; }
  void DoWaitCursor(int) override {}
  // A run cut short fails at whatever step it was: that is not its
  // outcome, and its boxes are not shown.
  void ShowError(const std::string& text) override { Box(LineKind::kError, text); }
  void ShowAdvisory(const std::string& text) override { Box(LineKind::kAdvisory, text); }
  void ShowSuccess(const std::string& text) override { Box(LineKind::kSuccess, text); }

  void OnProbeRate(unsigned long rate) override;
  void OnStep(const char* command) override;
  void OnRunEnded(const config::RunResult& result) override;

  const std::string& LastStep() const { return last_step_; }

 private:
  void Box(LineKind kind, const std::string& text);
  void Tell(const TurnStatus& status);

  const int port_index_;
  const int rate_index_;
  const CancelToken& cancel_;
  TurnEvents& events_;
  std::string last_step_;
};

// The serial operations of a turn, innermost first: the port's own (or
// none), the cancel token's check, and the transcript when asked for.
class TurnLine {
 public:
  // The transcript's lines are kept until TellTo says where they go.
  // label: the port as the transcript names it.
  TurnLine(serial::PortOps* port, const CancelToken& cancel, bool transcript, const std::string& label);
  TurnLine(const TurnLine&) = delete;
  TurnLine& operator=(const TurnLine&) = delete;
  ISerialOps& Ops() { return transcript_ ? static_cast<ISerialOps&>(*transcript_) : guarded_; }
  // From now on the transcript's lines go to events; those kept so far
  // are told first.
  void TellTo(TurnEvents& events);
  // The transcript's last bytes are told now.
  void Finish() { transcript_.reset(); }

 private:
  void Told(const std::string& line);

  NoPortSerialOps none_;
  CancellableSerialOps guarded_;
  TurnEvents* events_ = nullptr;
  std::vector<std::string> held_;
  std::unique_ptr<CTranscriptSerialOps> transcript_;
};

}  // namespace velmo::workbench
