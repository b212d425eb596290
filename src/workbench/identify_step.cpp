#include "workbench/identify_step.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "config/check/answer_readers.h"

namespace velmo::workbench {

namespace {

// A run's result for a walk that found no modem (or could not open the
// port): the run would have ended so.
modem_config::RunResult ResultOfWalk(modem_config::ProbeResult& probe, int rate_index) {
  modem_config::RunResult r;
  r.outcome = modem_config::Outcome::kFailed;
  r.failure = probe.open_failed ? modem_config::Failure::kOpen : modem_config::Failure::kNoModem;
  r.message = std::move(probe.message);
  r.system_error = probe.system_error;
  r.target_rate = modem_config::RateFromSelection(rate_index);
  r.found_rate = probe.found_rate;
  r.steps = std::move(probe.steps);
  return r;
}

}  // namespace

std::string ReadModemImei(CComPort& port, IConfigProgress* progress) {
  const modem_check::Lines answer = modem_check::QueryAnswer(
      port, "AT+CGSN", modem_check::kIdentityTimeoutMs, modem_check::kMaxLines,
      [](const modem_check::Lines& l) { return !modem_check::ReadImei(l).digits.empty(); },
      progress);
  return modem_check::ReadImei(answer).digits;
}

bool IdentifyBeforeRun(TurnContext& turn, CComPort& port, modem_config::ProbeResult* walk) {
  TurnOutcome& out = turn.out;
  *walk = modem_config::ProbeModem(port, &turn.ui);
  if (walk->found_rate != 0 && !turn.cancel.Cancelled()) out.imei = ReadModemImei(port, &turn.ui);
  if (walk->found_rate == 0 || turn.cancel.Cancelled()) {
    out.result = ResultOfWalk(*walk, turn.settings.rate_index);
    return false;
  }
  const std::vector<std::string>& known = turn.options.configured_imeis;
  if (!out.imei.empty() && std::find(known.begin(), known.end(), out.imei) != known.end()) {
    out.known_modem = true;
    out.result.found_rate = walk->found_rate;
    out.result.steps = std::move(walk->steps);
    return false;
  }
  return true;
}

}  // namespace velmo::workbench
