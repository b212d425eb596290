#include "workbench/turn_ui.h"

namespace velmo::workbench {

void TurnUi::OnProbeRate(unsigned long rate) {
  TurnStatus status;
  status.probe_rate = rate;
  Tell(status);
}

void TurnUi::OnStep(const char* command) {
  TurnStatus status;
  status.step = command;
  Tell(status);
}

void TurnUi::OnRunEnded(const config::RunResult& result) {
  if (!cancel_.Cancelled()) events_.RunEnded(result);
}

void TurnUi::Box(LineKind kind, const std::string& text) {
  if (!cancel_.Cancelled()) events_.Line(kind, text);
}

void TurnUi::Tell(const TurnStatus& status) {
  // Once cancelled, the run only hurries to its end (the walk through the
  // rates left): the step it was cut short at stays the one to tell.
  if (cancel_.Cancelled()) return;
  last_step_ = status.Text();
  events_.StatusChanged(status);
}

TurnLine::TurnLine(serial::PortOps* port, const CancelToken& cancel, bool transcript,
                   const std::string& label)
    : guarded_(port ? port->Ops() : none_, cancel) {
  if (transcript)
    transcript_ = std::make_unique<CTranscriptSerialOps>(
        guarded_, [this](const std::string& line) { Told(line); }, label);
}

void TurnLine::Told(const std::string& line) {
  std::string text = line;
  if (!text.empty() && text.back() == '\n') text.pop_back();
  if (events_ != nullptr)
    events_->Line(LineKind::kTranscript, text);
  else
    held_.push_back(text);
}

void TurnLine::TellTo(TurnEvents& events) {
  events_ = &events;
  for (const std::string& text : held_) events.Line(LineKind::kTranscript, text);
  held_.clear();
}

}  // namespace velmo::workbench
