// Readers of what a modem shows of its settings after the stored profile is
// back in use: whether it echoes, and what AT&V says of DTR and DSR.
//
// Pure functions over what came off the line, tested on tables of answers
// as modems of different families give them.
#pragma once

#include <string>
#include <vector>

namespace velmo::config::verify {

using Lines = std::vector<std::string>;

// What came back for a bare "AT", as raw bytes (ReadResponse hides the
// echo: it skips everything before the first CR LF).
enum class Echo { kUnknown, kOn, kOff };
struct EchoReading {
  Echo echo = Echo::kUnknown;
  std::string final_line;  // the result code that ended the answer; empty if none
};
// Echo is on when the bytes before the result code hold the command itself
// ("AT", any case) as a piece of its own between CR or LF; unknown unless
// an OK ended the answer.
EchoReading ReadEcho(const std::string& raw);
// Whether the raw bytes already end in a complete final result code.
bool EndsInFinalCode(const std::string& raw);

// &D and &S as AT&V shows the profile in use; -1 where it does not show one.
struct ProfileFlags {
  int amp_d = -1;
  int amp_s = -1;
};
// The information lines of AT&V. Where the answer heads its sections
// (ACTIVE PROFILE:, STORED PROFILE 0:, ...), only the active one is read;
// without headers (a modem that shows only the settings in use), all of it.
// Takes "&D2", "&D: 2" and "&D:2", any case.
ProfileFlags ReadProfileFlags(const Lines& info_lines);

}  // namespace velmo::config::verify
