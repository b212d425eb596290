/*
 * Checks the modem on the port the run left open, adds the card reading, and stores results and
 * elapsed time in the outcome before telling the findings.
 */
#include "workbench/check_step.h"

#include "config/check/check_format.h"
#include "workbench/sim_step.h"

namespace velmo::workbench {

void CheckAfterRun(TurnContext& turn, const config::RunResult&, CComPort& port) {
  if (!turn.settings.check) return;
  TurnOutcome& out = turn.out;
  const std::uint64_t start = port.Ops().NowMs();
  out.check = config::check::CheckModem(port, &turn.ui);
  out.checked = true;
  ReadCardInCheck(turn, port);
  // An empty IMEI leaves the one already in the outcome.
  if (!out.check.imei.empty()) out.imei = out.check.imei;
  out.row.check_ms = port.Ops().NowMs() - start;
  // After a cancel the results stay stored, but no findings are told.
  if (!turn.cancel.Cancelled()) {
    const std::vector<std::string> findings =
        out.card_read ? config::sim::FormatCheckWithCard(out.check, out.card_reading)
                      : config::check::FormatCheck(out.check);
    for (const std::string& finding : findings) turn.events.Line(LineKind::kFinding, finding);
  }
}

}  // namespace velmo::workbench
