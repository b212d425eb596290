#include "workbench/identify_step.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "config/check/answer_readers.h"
#include "workbench/sim_step.h"
#include "workbench/watch_book.h"

namespace velmo::workbench {

namespace {

// A run's result for a walk that found no modem (or could not open the
// port): the run would have ended so.
config::RunResult ResultOfWalk(config::ProbeResult& probe, int rate_index) {
  config::RunResult r;
  r.outcome = config::Outcome::kFailed;
  r.failure = probe.open_failed ? config::Failure::kOpen : config::Failure::kNoModem;
  r.message = std::move(probe.message);
  r.system_error = probe.system_error;
  r.target_rate = config::RateFromSelection(rate_index);
  r.found_rate = probe.found_rate;
  r.steps = std::move(probe.steps);
  return r;
}

}  // namespace

std::string ReadModemImei(CComPort& port, IConfigProgress* progress) {
  const config::check::Lines answer = config::check::QueryAnswer(
      port, "AT+CGSN", config::check::kIdentityTimeoutMs, config::check::kMaxLines,
      [](const config::check::Lines& l) { return !config::check::ReadImei(l).digits.empty(); },
      progress);
  return config::check::ReadImei(answer).digits;
}

bool IdentifyBeforeRun(TurnContext& turn, CComPort& port, config::ProbeResult* walk) {
  TurnOutcome& out = turn.out;
  *walk = config::ProbeModem(port, &turn.ui, turn.settings.first_rate);
  // A walk apart only for its first rate has no use for the IMEI.
  const bool imei_wanted = turn.options.identify || CardStepWanted(turn.settings);
  if (walk->found_rate != 0 && !turn.cancel.Cancelled() && imei_wanted)
    out.imei = ReadModemImei(port, &turn.ui);
  if (walk->found_rate == 0 || turn.cancel.Cancelled()) {
    out.result = ResultOfWalk(*walk, turn.settings.rate_index);
    return false;
  }
  // Only a real IMEI tells modems apart; without one, each is new.
  const std::string identity = WatchBook::Identity(out.imei);
  const std::vector<std::string>& known = turn.options.configured_imeis;
  const bool known_before =
      !identity.empty() &&
      (std::find(known.begin(), known.end(), identity) != known.end() ||
       (turn.options.claim_imei && !turn.options.claim_imei(identity)));
  // Without an IMEI too: the port's USB device may tell.
  const bool another_port = !known_before && turn.options.claim_modem &&
                            !turn.options.claim_modem(identity, &out.same_modem_port);
  if (known_before || another_port) {
    out.known_modem = true;
    out.result.found_rate = walk->found_rate;
    out.result.steps = std::move(walk->steps);
    return false;
  }
  return true;
}

}  // namespace velmo::workbench
