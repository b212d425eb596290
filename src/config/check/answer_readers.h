// Readers of the answers a modem gives to read-only queries: identity, SIM,
// signal, registration and the stored settings.
//
// Each reader is a pure function over the lines of one answer, as
// ReadAnswerLine (answer_lines.h) returned them, final result code included
// when it came. Real modems differ in the details, so every reader takes optional
// prefixes (+CGSN: , GSN:), quotes, padded numbers (+CSQ: 031,000), and
// skips unsolicited lines (RING, +CREG: 1, +CPIN: NOT INSERTED, ...) that
// arrive in the middle of an answer. Nothing readable means unknown.
#pragma once

#include <string>
#include <vector>

#include "config/at_lines.h"

namespace velmo::config::check {

using Lines = std::vector<std::string>;

// Final result codes and unsolicited lines: the one table all readers share.
using config::FinalCode;
using config::FinalCodeOf;
using config::IsErrorCode;
using config::IsUnsolicited;

// The final code of an answer: its first final line, kNone if none came.
FinalCode FinalOf(const Lines& lines);

// The information lines of an answer: those before its final code, trimmed,
// without blank lines, without the command's own echo, without unsolicited
// lines.
Lines InformationLines(const Lines& lines, const std::string& command);

// Identity text (manufacturer, model, revision): the first information line
// of an answer ending in OK or in nothing, with an optional prefix made of
// `name` ("GMI" takes "+CGMI:", "+GMI:" and "GMI:") or "Revision:" taken off,
// and surrounding quotes dropped. Empty when there is none.
std::string ReadIdentity(const Lines& lines, const std::string& command,
                         const std::string& name);

struct ImeiReading {
  std::string digits;  // empty: unknown
  bool valid = false;  // 15 digits that pass the Luhn check
};
// The answer to AT+CGSN: 14 to 17 digits, with an optional +CGSN:, +GSN:,
// GSN: or IMEI: prefix and quotes.
ImeiReading ReadImei(const Lines& lines);
// The Luhn check over all the digits (the last one being the check digit).
bool LuhnValid(const std::string& digits);

enum class SimState {
  kUnknown,
  kReady,
  kPinWanted,
  kPukWanted,
  kOtherLock,    // PH-SIM PIN, PH-NET PIN, SIM PIN2, ...
  kNotInserted,
  kFailure,      // SIM failure, SIM wrong
};
struct SimReading {
  SimState state = SimState::kUnknown;
  std::string lock;          // the code of an other lock, e.g. "PH-SIM PIN"
  bool plain_error = false;  // the answer was a plain ERROR
};
// The answer to AT+CPIN?: the last +CPIN: line, unless the answer ended in a
// +CME ERROR that names the SIM's state (numeric 10..15, or the texts).
SimReading ReadSim(const Lines& lines);

struct SignalReading {
  bool read = false;
  unsigned rssi = 99;  // 0..31, or 99 for not known or not detectable
  unsigned ber = 99;
};
// The answer to AT+CSQ: +CSQ: <rssi>,<ber>, prefixed or not, padded or not.
SignalReading ReadSignal(const Lines& lines);

// Signal strength in dBm for rssi 0..31: -113 + 2 * rssi (0 stands for
// -113 dBm or less, 31 for -51 dBm or more).
int SignalDbm(unsigned rssi);

// A plain word for the signal strength, by dBm:
//   rssi  0..1   -113..-111 dBm  no signal
//   rssi  2..9   -109..-95  dBm  weak (calls break up or fail)
//   rssi 10..14   -93..-85  dBm  fair
//   rssi 15..19   -83..-75  dBm  good
//   rssi 20..31   -73..-51  dBm  excellent
// 99 (and anything else) is unknown.
enum class SignalQuality { kUnknown, kNone, kWeak, kFair, kGood, kExcellent };
SignalQuality QualityOf(unsigned rssi);
// The scale above as one line, for the output.
extern const char kSignalScale[];

enum class Registration {
  kUnknown,       // no answer, or <stat> 4 (unknown) or beyond 5
  kNotRegistered, // 0: not registered, not searching
  kHome,          // 1
  kSearching,     // 2: not registered, searching
  kDenied,        // 3
  kRoaming,       // 5
};
struct RegistrationReading {
  Registration registration = Registration::kUnknown;
  int stat = -1;  // the number as read, -1 when none
};
// The answer to AT+CREG?: +CREG: <n>,<stat>[,<lac>,<ci>...]; a +CREG: with
// <stat> alone (or <stat>,"lac","ci", the unsolicited form) is taken when no
// answer of the first form came.
RegistrationReading ReadRegistration(const Lines& lines);
Registration RegistrationOf(int stat);

// The answer to AT+IPR?: +IPR: <rate> or a bare number; 0 means the modem
// detects the rate. -1 when unknown.
long ReadRate(const Lines& lines);
// The answer to ATS0?: a bare number (001), or one after a prefix (S0: 1).
// -1 when unknown.
int ReadS0(const Lines& lines);

}  // namespace velmo::config::check
