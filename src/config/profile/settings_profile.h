// The settings a site adds to the fixed sequence: the data-call settings
// of circuit-switched data (bearer, single numbering, flow control,
// character framing) and commands of the modem's vendor, each as the
// command that sets it, the query that reads it back and the answer line
// that shows it set.
//
// A value of its own, built from a profile file (profile_file.h) and handed
// to the run, the verification and the plan; nothing here talks to a modem.
#pragma once

#include <string>
#include <vector>

#include "serial/win_types.h"

namespace velmo::config::profile {

// The longest command line sent, without its CR, and the longest answer
// line wanted: the 255 characters the answer reader keeps of a line (the
// 256-byte buffer of CComPort::ReadResponse with its terminator), which is
// also what the simulated modem takes on one command line.
inline constexpr std::size_t kMaxCommandChars = 255;

struct AddedSetting {
  std::string name;    // "bearer", ... or "extra 1" (the plan's and the output's)
  std::string set;     // "AT+CBST=71,0,1"
  std::string query;   // "AT+CBST?"
  std::string expect;  // "+CBST: 71,0,1": the read-back's line when set
  // How the plan shows it wanted: "71,0,1"; the whole answer line for a
  // vendor's command.
  std::string wanted;
  // The name AT&V gives it in a profile ("+CBST"); empty where the whole
  // expected line is looked for instead (a vendor's command).
  std::string profile_key;
};

struct SettingsProfile {
  DWORD rate = 0;  // the metering computer's; 0: not given (--rate decides)
  std::vector<AddedSetting> settings;  // in the order they are sent
};

// The named settings, as the file gives them ("71,0,1", 4, "2,2", "3,0").
AddedSetting Bearer(const std::string& value);
AddedSetting SingleNumbering(long value);
AddedSetting FlowControl(const std::string& value);
AddedSetting Framing(const std::string& value);

// Whether a line the modem answered shows the expected one: the same
// characters, spaces aside ("+CBST:71,0,1" shows "+CBST: 71,0,1").
bool AnswerShows(const std::string& line, const std::string& expect);
// The text without its spaces and tabs.
std::string WithoutSpaces(const std::string& text);

// Why a command line cannot be sent, or empty: it must start with AT (any
// case), hold no control character and be at most kMaxCommandChars long.
std::string CommandFault(const std::string& command);
// The same for an expected answer line: not empty, no control character,
// within the line the reader keeps.
std::string AnswerFault(const std::string& answer);

// Why a list of numbers ("71,0,1") is not one the setting takes, or empty:
// exactly as many fields as `ranges` holds, each a decimal number in its
// range.
struct FieldRange {
  long low;
  long high;
};
std::string FieldsFault(const std::string& value, const std::vector<FieldRange>& ranges);

}  // namespace velmo::config::profile
