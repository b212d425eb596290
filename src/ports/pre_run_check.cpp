/*
 * Works in stages: what the sources answer is gathered in `findings`, the go decision is taken
 * from them, and WritePreRunLines turns those same findings into the refusal and the warnings.
 * ModemManager's answer has to come before the holder search, as it decides whether that search
 * runs at all and what is struck from its result.
 */
#include "ports/pre_run_check.h"

#include <algorithm>

#include "ports/open_failure.h"

namespace velmo::ports {

PreRunCheck CheckBeforeTheRun(const std::string& device, bool force,
                              const PreRunSources& sources) {
  PreRunCheck check;
  if (!sources.is_terminal(device)) return check;

  // First what there is to know, then the decision, then its words.
  PreRunFindings findings;
  findings.force = force;
  StepAside asked = sources.ask_modem_manager(device);
  findings.modem_manager_refused = asked.answer == ModemManagerAnswer::kRefused;
  findings.modem_manager_failed = asked.answer == ModemManagerAnswer::kFailed;
  findings.modem_manager_silent = asked.answer == ModemManagerAnswer::kNoAnswer;
  findings.modem_manager_unlisted = asked.answer == ModemManagerAnswer::kNoList;
  findings.modem_manager_error = asked.error;
  const bool modem_manager_refuses = findings.modem_manager_refused && !force;
  // On a refusal without --force the holders are not looked for and `found` stays empty, so `go`
  // below has to test the refusal as well.
  if (!modem_manager_refuses) {
    findings.found = sources.holders(device);
    if (asked.answer == ModemManagerAnswer::kInhibited) {
      // It let go of this modem: whatever it still has open is not this port.
      DeviceHolders& found = findings.found;
      auto mm = [](const PortHolder& h) { return IsModemManager(h); };
      found.holders.erase(std::remove_if(found.holders.begin(), found.holders.end(), mm),
                          found.holders.end());
      found.possible.erase(std::remove_if(found.possible.begin(), found.possible.end(), mm),
                           found.possible.end());
    }
  }

  check.go = !modem_manager_refuses && (findings.found.holders.empty() || force);
  // When the run may not go, the hold stays in `asked` and ends with it on return, which gives the
  // modem back.
  if (check.go) check.modem_manager = std::move(asked.hold);
  PreRunLines lines = WritePreRunLines(device, findings, sources.present);
  check.refusal = std::move(lines.refusal);
  check.warnings = std::move(lines.warnings);
  return check;
}

}  // namespace velmo::ports
