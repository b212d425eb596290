// The report as an observer of finished work: each finished turn that a
// record belongs to, and each inspection, appended as one line as it ends.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "workbench/environment.h"
#include "workbench/outcomes.h"
#include "workbench/report.h"

namespace velmo::workbench {

class Records {
 public:
  // env gives the records' time; it must outlive this object.
  explicit Records(Environment& env) : env_(env) {}

  // Opens (creates) the report for appending; false with the reason.
  bool Open(const std::string& path, std::string* error) { return file_.Open(path, error); }

  // The turn's record, when one belongs to it (out.recorded) and the
  // report is open; why it could not be written goes to out.report_error.
  // Safe to call from several turns' threads at once.
  void Observe(TurnOutcome& out);
  // The inspection's record, into out.record, and to the report when it
  // is open.
  void Observe(Inspection& out);

  // The lines of a record's "explanation", from the run's result.
  void ExplainWith(std::function<std::vector<std::string>(const config::RunResult&)> explain) {
    explain_ = std::move(explain);
  }

  // A record could not be written, so far.
  bool Failed() const { return failed_; }

 private:
  void Append(const std::string& line, std::string* error);

  Environment& env_;
  ReportFile file_;
  std::atomic<bool> failed_{false};
  std::function<std::vector<std::string>(const config::RunResult&)> explain_;
};

}  // namespace velmo::workbench
