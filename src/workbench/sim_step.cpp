/*
 * Handles the SIM card around a run on a port that is already open: it gets the card ready
 * beforehand and reads it for the check. Both steps put their result in the turn's outcome and set
 * a flag beside it. A card that does not become ready is written up as a failed run.
 */
#include "workbench/sim_step.h"

namespace velmo::workbench {

bool CardStepWanted(const Settings& settings) {
  return settings.pins != nullptr && !settings.pins->Empty();
}

bool MakeCardReadyBeforeRun(TurnContext& turn, CComPort& port, const config::ProbeResult& walk,
                            config::sim::CardBook& book) {
  if (!CardStepWanted(turn.settings) || turn.cancel.Cancelled()) return true;
  TurnOutcome& out = turn.out;
  config::sim::CardWish wish;
  wish.pins = turn.settings.pins.get();
  wish.disable_pin = turn.settings.disable_pin;
  wish.book = &book;
  // A card whose ICCID cannot be read is named by its modem, else its port.
  wish.fallback_key = !out.imei.empty() ? "imei " + out.imei : "port " + out.candidate.label;
  const std::uint64_t start = port.Ops().NowMs();
  out.card = config::sim::MakeCardReady(port, wish, &turn.ui);
  out.card_made = true;
  for (const std::string& line : out.card.lines) turn.events.Line(LineKind::kFinding, line);
  // A cancelled turn also returns true, so a cancellation is not recorded as a SIM failure.
  if (out.card.ready || turn.cancel.Cancelled()) return true;
  config::RunResult& r = out.result;
  r.outcome = config::Outcome::kFailed;
  r.failure = config::Failure::kSimCard;
  r.message = out.card.message;
  r.target_rate = config::RateFromSelection(turn.settings.rate_index);
  r.found_rate = walk.found_rate;
  r.steps = walk.steps;
  // A walk of 1200 ms and a card step of 800 ms give 2000.
  r.duration_ms = walk.duration_ms + (port.Ops().NowMs() - start);
  // The turn's end is told as a run's is: its result, then its box.
  turn.ui.OnRunEnded(r);
  turn.ui.ShowError(r.message);
  return false;
}

void ReadCardInCheck(TurnContext& turn, CComPort& port) {
  if (turn.cancel.Cancelled()) return;
  TurnOutcome& out = turn.out;
  out.card_reading = config::sim::ReadCard(port, &turn.ui);
  out.card_read = true;
  // Works on out.check in place, so the check's result must already be there.
  config::sim::WeighPinRequest(out.card_reading, &out.check);
}

}  // namespace velmo::workbench
