// Readers of what a modem says of its SIM card and of the network it is on:
// the card's serial number, the subscriber, the number stored on it, the
// PIN request, the attempts left, the operator and its access technology,
// and the data-call settings. Pure functions over the lines of one answer,
// as the check's readers are; nothing readable means unknown.
#pragma once

#include <string>

#include "config/check/answer_readers.h"

namespace velmo::config::sim {

using check::Lines;

// The ICCID in the answer to any of the commands that give it (+CCID:,
// +ICCID:, +QCCID:, ^ICCID:, #CCID:, SCID:, or the digits alone, quoted or
// not, with the F padding some modems leave): 18 to 20 digits, or empty.
std::string ReadIccid(const Lines& lines);
// AT+CIMI: 6 to 15 digits alone on a line; empty otherwise.
std::string ReadImsi(const Lines& lines);

struct NumberReading {
  bool read = false;   // the modem answered the query with OK
  std::string number;  // the first +CNUM line's number; empty: none stored
};
NumberReading ReadNumber(const Lines& lines);

enum class PinRequest { kUnknown, kOn, kOff };
// +CLCK: <status> to AT+CLCK="SC",2.
PinRequest ReadPinRequest(const Lines& lines);

// One way a modem family says how many PIN attempts are left: the command,
// the prefix of its answer line, and which of the comma-separated fields
// after it is the count (from 0).
struct AttemptsQuery {
  const char* command;
  const char* prefix;
  int field;
};
// The forms known, the common one first.
extern const AttemptsQuery kAttemptsQueries[];
extern const std::size_t kAttemptsQueryCount;
// The count in the answer to one of them; -1 when not read.
int ReadAttempts(const Lines& lines, const AttemptsQuery& query);

struct OperatorReading {
  bool read = false;
  std::string name;  // as the modem gives it (long or short name, or numeric)
  int act = -1;      // the access technology's number; -1 when not given
};
// +COPS: <mode>[,<format>,<oper>[,<AcT>]].
OperatorReading ReadOperator(const Lines& lines);
// "GSM", "UTRAN", "E-UTRAN", ...; empty for -1 or a number not known.
std::string AccessName(int act);
// Whether it is GSM alone (GSM, GSM Compact, GSM with EGPRS).
bool GsmOnly(int act);

// The value after the prefix (+CBST:, +CSNS:) as it stands, without
// blanks; empty when not read.
std::string ReadSetting(const Lines& lines, const char* prefix);

}  // namespace velmo::config::sim
