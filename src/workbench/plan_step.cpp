#include "workbench/plan_step.h"

#include "config/check/modem_check.h"

namespace velmo::workbench {

config::AddedCommands AddedCommandsOf(const Settings& settings) {
  config::AddedCommands commands;
  for (const config::profile::AddedSetting& s : settings.added)
    commands.push_back({s.set, s.query, s.expect});
  return commands;
}

#ifndef _WIN32

config::profile::Plan ReadPlan(CComPort& port, DWORD target_rate,
                               const std::vector<config::profile::AddedSetting>& added,
                               IConfigProgress* progress) {
  namespace check = config::check;
  const check::SettingsResult fixed = check::InspectSettings(port, progress);
  config::profile::PlanReadings readings;
  readings.rate = fixed.rate;
  readings.s0 = fixed.s0;
  if (fixed.profile_answered) readings.profile_lines = fixed.profile_lines;
  for (const config::profile::AddedSetting& s : added)
    readings.added_answers.push_back(check::QueryAnswer(
        port, s.query.c_str(), check::kSettingTimeoutMs, check::kMaxLines,
        [](const check::Lines& l) { return check::FinalOf(l) != config::FinalCode::kNone; },
        progress));
  return config::profile::MakePlan(readings, target_rate, added);
}

bool AsWantedBeforeRun(TurnContext& turn, CComPort& port, const config::ProbeResult& walk) {
  TurnOutcome& out = turn.out;
  const DWORD target = config::RateFromSelection(turn.settings.rate_index);
  // A bad rate is the run's to refuse, with its own text.
  if (target == 0) return false;
  out.plan = ReadPlan(port, target, turn.settings.added, &turn.ui);
  out.planned = !turn.cancel.Cancelled();
  if (!out.planned || out.plan.changed) return false;
  out.left_as_wanted = true;
  config::RunResult& r = out.result;
  r.outcome = config::Outcome::kConfigured;
  r.message = kAsWantedText;
  r.target_rate = target;
  r.found_rate = walk.found_rate;
  r.steps = walk.steps;
  r.duration_ms = walk.duration_ms;
  return true;
}

#else

// The Windows console has neither --plan nor --if-needed: nothing asks for
// a plan there, and its code stays out of the program.
config::profile::Plan ReadPlan(CComPort&, DWORD, const std::vector<config::profile::AddedSetting>&,
                               IConfigProgress*) {
  return {};
}

bool AsWantedBeforeRun(TurnContext&, CComPort&, const config::ProbeResult&) { return false; }

#endif

}  // namespace velmo::workbench
