// The modem model as the far end of a scripted serial line, for in-process
// tests on the virtual clock.
//
// Each write the code under test makes reaches the model with the rate the
// line is set to; what the model sends is fed onto the line at the virtual
// times it is due, tagged with the model's rate, so that a port set to
// another rate reads garbage. A hang-up makes the line fail from then on.
//
// Unsolicited RING lines are scheduled up to kRingHorizonMs ahead of each
// write, with the rate the model will have then as far as it knows; a rate
// command reaches only the rings scheduled after it, and rings already
// scheduled still arrive after the modem has gone silent. A dripping modem's
// bytes are scheduled kDripHorizonMs ahead, so that a reader that waits long
// without writing still gets them.
#pragma once

#include "modem_model.h"
#include "scripted_serial.h"

namespace velmo::sim {

class CScriptedModem : public IScriptedPeer {
 public:
  static constexpr CScriptedSerial::Ms kRingHorizonMs = 10000;
  static constexpr CScriptedSerial::Ms kDripHorizonMs = 120000;

  // Attaches itself to `line` as its peer; the line must outlive it.
  explicit CScriptedModem(CScriptedSerial& line,
                          const ModemProfile& stored = {},
                          const ModemFaults& faults = {},
                          const ModemStatus& status = {},
                          const ModemTraits& traits = {});
  ~CScriptedModem() override;
  CScriptedModem(const CScriptedModem&) = delete;
  CScriptedModem& operator=(const CScriptedModem&) = delete;

  void OnWrite(CScriptedSerial& line, const std::string& bytes) override;

  CModemModel& Model() { return model_; }

  // Cuts the modem's power now and gives it back: whatever it had still to
  // send is lost, and it boots from its stored profile.
  void PowerCycle();

 private:
  void ScheduleRings(CScriptedSerial::Ms now);

  CScriptedSerial& line_;
  CModemModel model_;
  CScriptedSerial::Ms rings_until_ = 0;
};

}  // namespace velmo::sim
