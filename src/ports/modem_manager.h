// Asking ModemManager to leave a port alone for one run.
//
// ModemManager opens every new serial port that may be a modem, and keeps
// the ones where it found one. On Linux it offers InhibitDevice(uid, true)
// on the system bus: it lets go of the modem until the caller says
// InhibitDevice(uid, false) or leaves the bus. The hold below is that
// caller: the bus connection that made the call, kept for the whole run.
// On Windows there is no ModemManager: the answer is always kNotThere.
#pragma once

#include <memory>
#include <string>

namespace velmo::ports {

enum class ModemManagerAnswer {
  kNotThere,     // no system bus, or no ModemManager on it
  kNotItsModem,  // ModemManager runs and manages no modem on this port
  kInhibited,    // it let go of the modem for as long as the hold lives
  kRefused,      // it (or the bus) refused the caller: not root, not allowed
  kFailed,       // the bus or ModemManager failed otherwise
  kNoAnswer,     // the bus or ModemManager did not answer in time: as if not there
  kNoList,       // it would not say which modems it manages: whether it
                 // manages this port is not known
};

// The longest a call on the bus waits for its answer; the bus's own
// greeting and authentication are within the first call's wait.
inline constexpr unsigned kBusCallLimitMs = 3000;
// InhibitDevice returns once the modem's ports are closed.
inline constexpr unsigned kInhibitLimitMs = 5000;

// Keeps ModemManager off the modem while it lives; destroying it gives the
// modem back (and closes the bus connection).
class ModemManagerHold {
 public:
  virtual ~ModemManagerHold() = default;
};

struct StepAside {
  ModemManagerAnswer answer = ModemManagerAnswer::kNotThere;
  std::string uid;    // the modem's Device property, where one was found
  std::string modem;  // its object path
  // The bus error's name and, bounded, its message (kRefused, kFailed,
  // kNoList), on one line.
  std::string error;
  std::unique_ptr<ModemManagerHold> hold;  // kInhibited only
};

// Asks ModemManager to let go of the modem on `device` (as the user gave it:
// a node, a by-id link): the modem whose PrimaryPort or Ports name the
// kernel name of the device the path leads to. Starts no ModemManager that
// is not running (no bus activation). Each call is bounded by its limit
// above, so that the whole ask takes at most a few seconds.
// A cancel_fd that becomes readable ends any wait on the bus at once
// (kFailed); -1: none.
StepAside AskModemManagerToStepAside(const std::string& device, int cancel_fd = -1);

}  // namespace velmo::ports
