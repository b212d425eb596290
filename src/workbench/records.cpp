#include "workbench/records.h"

namespace velmo::workbench {

namespace {

// The device as the record names it: the path or COM name, else the label.
std::string DeviceOf(const Candidate& c) {
  return c.name.Valid() ? c.name.Device() : c.label;
}

}  // namespace

void Records::Observe(TurnOutcome& out) {
  if (!out.recorded || !file_.IsOpen()) return;
  ReportEntry entry;
  entry.device = DeviceOf(out.candidate);
  entry.adapter = out.candidate.adapter;
  entry.result = &out.result;
  entry.check = out.checked ? &out.check : nullptr;
  entry.verify = out.verified ? &out.verify : nullptr;
  std::vector<std::string> explanation;
  if (explain_) {
    explanation = explain_(out.result);
    entry.explanation = &explanation;
  }
  entry.card = out.card_made ? &out.card : nullptr;
  entry.card_reading = out.card_read ? &out.card_reading : nullptr;
  if (out.planned) {
    entry.plan = &out.plan;
    entry.changed = !out.left_as_wanted;
  }
  Append(ReportLine(entry, env_.WallSeconds()), &out.report_error);
}

void Records::Observe(Inspection& out) {
  InspectionEntry entry;
  entry.device = DeviceOf(out.candidate);
  entry.adapter = out.candidate.adapter;
  entry.probe = &out.probe;
  entry.open_failure = out.open_failure;
  if (out.probe.found_rate != 0) {
    entry.check = &out.check;
    entry.settings = &out.settings;
  }
  entry.duration_ms = out.duration_ms;
  out.record = InspectionLine(entry, env_.WallSeconds());
  if (file_.IsOpen()) Append(out.record, &out.report_error);
}

void Records::Append(const std::string& line, std::string* error) {
  if (!file_.Append(line, error)) failed_ = true;
}

}  // namespace velmo::workbench
