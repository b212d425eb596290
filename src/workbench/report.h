// The report: one JSON object per modem, one line each (JSON Lines).
//
// A record is built from the run's result value (and the check's and the
// verification's), never from the texts shown. Each line is appended with one write and, should
// that write come up short (a full disk), the file is cut back to where it
// was: a line is in the file whole or not at all. Lines are flushed to the
// file as each run ends.
#pragma once

#include <cstdint>
#include <string>

#include "config/check/modem_check.h"
#include "config/sim/card.h"
#include "config/modem_config.h"
#include "config/profile/plan.h"
#include "config/run_result.h"
#include "config/verify/profile_verify.h"
#include "workbench/threads.h"

namespace velmo::workbench {

// The layout of every JSON object the tool writes (the report's records and
// the answers a front end prints as JSON), as their "schema" field: raised when a field changes
// its meaning or goes away, not when one is added.
inline constexpr int kJsonSchema = 1;

struct ReportEntry {
  std::string device;   // the path or COM name
  std::string adapter;  // "vendor:product serial" as listed; may be empty
  const config::RunResult* result = nullptr;
  const config::check::CheckResult* check = nullptr;  // null: not checked
  const config::verify::VerifyResult* verify = nullptr;  // null: not verified
  // The plain-words lines shown after the run's texts; null: none made.
  const std::vector<std::string>* explanation = nullptr;
  // With a PIN source: the card step (null: it did not run) and what the
  // check read of the card (null: not read). Never a PIN.
  const config::sim::CardResult* card = nullptr;
  const config::sim::CardReading* card_reading = nullptr;
  // --if-needed: the plan made before the run (null: none was, and the
  // record has neither "changed" nor "plan"), and whether anything was
  // written (false: the modem was as wanted and the run left out).
  const config::profile::Plan* plan = nullptr;
  bool changed = true;
};

// --plan --json's answer: the device, the rate the modem answered at,
// "changed" (whether a run would change anything) and "plan", one object
// per setting {setting, current, wanted}; with its LF.
// Not on Windows, whose console has no --plan.
std::string PlanAnswerLine(const std::string& device, DWORD found_rate,
                           const config::profile::Plan& plan);

// The record as one line of JSON, with its LF. `now` is the time of the
// record as seconds since 1970 (UTC).
std::string ReportLine(const ReportEntry& entry, long long now);

// What an inspection found on one port: its record in the report, and its
// answer as JSON.
struct InspectionEntry {
  std::string device;
  std::string adapter;
  const config::ProbeResult* probe = nullptr;
  serial::OpenFailureCategory open_failure = serial::OpenFailureCategory::kNone;
  // Both null when no modem answered.
  const config::check::CheckResult* check = nullptr;
  const config::check::SettingsResult* settings = nullptr;
  std::uint64_t duration_ms = 0;
};

// The inspection as one line of JSON, with its LF: the fields of a run's
// record (outcome "inspected" or "failed"), and the settings read.
std::string InspectionLine(const InspectionEntry& entry, long long now);

// "2026-12-18T18:36:17Z"
std::string IsoTimeUtc(long long seconds_since_epoch);

// The outcome's name in the report: configured, configured_with_advisory,
// failed.
const char* OutcomeName(config::Outcome outcome);

class ReportFile {
 public:
  ReportFile() = default;
  ~ReportFile();
  ReportFile(const ReportFile&) = delete;
  ReportFile& operator=(const ReportFile&) = delete;

  // Opens (creates) the file for appending; false with the reason.
  bool Open(const std::string& path, std::string* error);
  bool IsOpen() const { return m_fd >= 0; }
  // Appends one line whole or not at all; false with the reason. Safe to
  // call from several threads.
  bool Append(const std::string& line, std::string* error);

 private:
  Mutex m_mutex;
  int m_fd = -1;
  std::string m_path;
};

}  // namespace velmo::workbench
