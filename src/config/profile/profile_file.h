// A profile file: the settings of a site as TOML, parsed with toml++.
//
//   rate = 9600                # the metering computer's, as --rate
//   bearer = "71,0,1"          # AT+CBST
//   single_numbering = 4       # AT+CSNS
//   flow_control = "2,2"       # AT+IFC
//   framing = "3,0"            # AT+ICF
//   [[extra]]                  # a vendor's command, as often as wanted
//   set = "AT+CRLP=61,61,48,6"
//   query = "AT+CRLP?"
//   expect = "+CRLP: 61,61,48,6"
//
// Every key is optional; any other key, a value of the wrong type or out of
// range, and a command that could not be sent as it stands refuse the whole
// file with its line and column.
#pragma once

#include <string>

#include "config/profile/settings_profile.h"

namespace velmo::config::profile {

struct ProfileFault {
  int line = 0;    // 1-based; 0 when the fault has no place in the text
  int column = 0;
  std::string why;
};

// The text as a profile; `source` names it in toml++'s own messages.
bool ParseProfile(const std::string& text, SettingsProfile* out, ProfileFault* fault);

// The file at path, opened as the house opens files others may write to
// (serial/safe_file.h): a regular file only, never waiting on a pipe. The
// error reads "PATH:LINE:COLUMN: why" (or "PATH: why").
bool LoadProfile(const std::string& path, SettingsProfile* out, std::string* error);

// The largest file read.
inline constexpr std::size_t kMaxProfileBytes = 64 * 1024;

}  // namespace velmo::config::profile
