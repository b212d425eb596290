// The modem's side of a call on a simulated network, within the model.
//
// The model stays pure: it tells the program what it asks of the network
// (CallSignal: dial, answer, hang up, data) and is told what the network
// brings (an offered call, the far end answering or going, its data). Ring
// lines, auto-answer after S0 rings, the no-answer release and the escape's
// guard times run on the same clock as everything else, through CallTick.
#pragma once

#include <cstdint>
#include <string>

namespace velmo::sim {

using Ms = std::uint64_t;
using Rate = std::uint32_t;

// What the network does for this modem's subscription and place.
struct NetworkLine {
  bool coverage = true;      // false: no call reaches it, a dial gets NO CARRIER
  bool data_service = true;  // false: data calls arrive as voice calls
  bool busy = false;         // every call offered to it gets BUSY
  bool auto_answer = true;   // false: S0 is kept and read back but never acted on
  Ms ring_period_ms = 2000;  // from one ring line to the next
  Ms no_answer_ms = 60000;   // the network releases a call nobody answers
  Ms guard_ms = 1000;        // silence before and after +++
  Ms setup_ms = 300;         // a dial that cannot go anywhere fails after this
};

// What the modem asks of the network, in order.
struct CallSignal {
  enum class Kind { kDial, kAnswer, kHangUp, kData };
  Kind kind;
  std::string number;  // kDial: as dialled, digits only
  bool voice = false;  // kDial: the call's kind; kAnswer: answered as voice
  Rate rate = 0;       // kDial: the bearer the caller asks for
  std::string bytes;   // kData
};

// How a call the modem is in ended from the far side.
enum class CallEnd { kBusy, kNoCarrier };
enum class CallOffer { kRings, kBusy, kUnreachable };

// The call as the modem sees it.
struct CallState {
  enum class Phase {
    kIdle,
    kDialling,  // our call, not yet answered
    kRinging,   // a call offered to us
    kOnline,    // data mode: bytes pass to the far end
    kOnlineCommand,  // escaped with +++: commands, the call still up
    kVoice,     // a voice call up, commands as usual
  };
  Phase phase = Phase::kIdle;
  bool voice = false;       // the call's kind as this modem has it
  Rate rate = 0;            // the bearer's rate, shown with CONNECT
  Ms since = 0;             // when the phase began
  Ms next_ring = 0;         // kRinging: the next ring line
  unsigned rings = 0;       // kRinging: ring lines sent
  unsigned crc = 0;         // AT+CRC: 1 shows +CRING with the call's kind
  Ms last_rx = 0;           // kOnline: the last byte from the terminal
  bool quiet_before = true; // kOnline: the guard time passed before the first +
  unsigned pluses = 0;      // kOnline: escape characters in a row
  Ms escape_at = 0;         // kOnline: +++ seen, command mode from here on (0: none)
  Ms result_at = 0;         // a result code due later (0: none)
  std::string result;
};

// Digits of a dial string or a number, as the network routes them: "+49 170
// 1234567" and "ATD+491701234567" reach the same modem.
std::string RoutedDigits(const std::string& number);

// The rate AT+CBST's speed asks for; 0 when it does not name one.
Rate BearerRate(const std::string& cbst);

}  // namespace velmo::sim
