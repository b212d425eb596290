/*
 * Places a data call from a second modem to the one just configured and leaves the verdict in the
 * turn's outcome. A Connection opens the caller's port, a probe walk finds the rate its modem
 * answers at, and CallTest then works both ports. Whatever stops it earlier becomes a judged
 * result through NotDialled, so one formatter at the end serves every ending.
 */
#include "workbench/call_step.h"

#include <string>

#include "config/call/call_format.h"
#include "config/modem_config.h"
#include "workbench/connection.h"
#include "workbench/threads.h"

namespace velmo::workbench {

namespace {

// One caller serves every turn of --all: they call one at a time.
Mutex& CallerInUse() {
  static Mutex mutex;
  return mutex;
}

// A call test that never reached the dial: unknown, the caller's own words.
config::call::CallResult NotDialled(const std::string& why) {
  config::call::CallResult r;
  r.caller_ready = false;
  r.caller_result = why;
  config::call::Judge(r);
  return r;
}

}  // namespace

void CallTestAfterRun(TurnContext& turn, Environment& env, CComPort& port) {
  const Settings& settings = turn.settings;
  if (!settings.call_test || turn.cancel.Cancelled()) return;
  TurnOutcome& out = turn.out;
  std::string number = settings.call_number;
  // The number from the settings wins; the card's own is used only when the card was read.
  if (number.empty() && out.card_read) number = out.card_reading.number.number;
  Candidate caller;
  caller.name = settings.caller;
  caller.label = settings.caller.Display();
  out.caller = caller.label;
  if (number.empty()) {
    out.call = NotDialled("no number to call: the card's own number was not read, give --number");
  } else {
    // Taken before the connection is made and so released after it is destroyed: the next turn
    // finds the caller's port closed.
    std::lock_guard<Mutex> one_at_a_time(CallerInUse());
    Connection line(caller, env, turn.cancel, Connection::WayOf(settings),
                    Connection::WarnTo(turn.events));
    if (!line.HasPort()) {
      out.call = NotDialled("the caller's port " + caller.label + " is not one this system has");
    } else if (!line.Refusal().empty()) {
      out.call = NotDialled("the caller's port " + caller.label + ": " + line.Refusal());
    } else {
      const config::ProbeResult walk = config::ProbeModem(line.Port(), nullptr);
      if (walk.found_rate == 0)
        out.call = NotDialled("no modem answers on the caller's port " + caller.label +
                              (walk.message.empty() ? std::string() : ": " + walk.message));
      else
        out.call = config::call::CallTest(line.Port(), port, {number}, &turn.ui);
    }
    line.Finish();
  }
  // A cancel during the call leaves call_tested false and tells no lines, although out.call is
  // already filled.
  out.call_tested = !turn.cancel.Cancelled();
  if (out.call_tested)
    for (const std::string& text : config::call::FormatCall(out.call))
      turn.events.Line(LineKind::kVerification, text);
}

}  // namespace velmo::workbench
