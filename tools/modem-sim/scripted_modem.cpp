/*
 * Passes each write on the line to the modem model and feeds its answers back at their due times,
 * while unsolicited output is fed ahead in windows whose end rings_until_ remembers.
 */
#include "scripted_modem.h"

#include <algorithm>

namespace velmo::sim {

CScriptedModem::CScriptedModem(CScriptedSerial& line,
                               const ModemProfile& stored,
                               const ModemFaults& faults,
                               const ModemStatus& status,
                               const ModemTraits& traits)
    : line_(line),
      model_(stored, faults, status, traits),
      rings_until_(line.Now()) {
  line_.SetPeer(this);
  ScheduleRings(line_.Now());
}

CScriptedModem::~CScriptedModem() { line_.SetPeer(nullptr); }

void CScriptedModem::OnWrite(CScriptedSerial& line, const std::string& bytes) {
  const CScriptedSerial::Ms now = line.Now();
  for (const Emission& e :
       model_.Receive(now, bytes, line.CurrentRate()))
    line.Feed(now + e.delay_ms, e.bytes, e.gap_ms, e.rate);
  // An earlier hang-up time already set on the line stands.
  if (model_.HungUp())
    line.faults.hangup_at = std::min(line.faults.hangup_at, now);
  ScheduleRings(now);
}

// A window starts where the last one ended, so no stretch is fed twice: with 10000 ms ahead,
// writes at 0 and 3000 feed up to 10000, then 10000 to 13000.
void CScriptedModem::ScheduleRings(CScriptedSerial::Ms now) {
  const CScriptedSerial::Ms until =
      now + (model_.Faults().drip_ms ? kDripHorizonMs : kRingHorizonMs);
  if (until <= rings_until_) return;
  for (const TimedEmission& e :
       model_.Unsolicited(rings_until_, until))
    line_.Feed(e.at, e.bytes, 0, e.rate);
  rings_until_ = until;
}

void CScriptedModem::PowerCycle() {
  const CScriptedSerial::Ms now = line_.Now();
  // Must come before the boot output is fed, or that would be dropped too.
  line_.DropFuture();
  for (const Emission& e : model_.PowerCycle(now))
    line_.Feed(now + e.delay_ms, e.bytes, e.gap_ms, e.rate);
  // The rings dropped with the rest come again, from now on.
  rings_until_ = now;
  ScheduleRings(now);
}

}  // namespace velmo::sim
