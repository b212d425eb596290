// After a successful run: does the modem really come back with what AT&W
// stored? An OK to AT&W says nothing of what the next power-on brings, and
// the metering computer needs the modem at its rate, echo off, answering
// on the first ring.
//
// On the connection the run leaves open at the target rate:
//   soft   ATZ puts the stored profile back into use (as a metering
//          computer's own set-up string often does);
//   reset  AT+CFUN=1,1 restarts the modem, as close to a power cut as a
//          command gets; then the wait for it to be back, listening at the
//          target rate only: RDY, ^SYSSTART or an answer to "AT" (sent each
//          second of silence), within kRestartWaitMs of the command.
// Then, at the target rate: a bare AT (echo off?), ATS0? (1?), AT+IPR? (the
// target rate; 0 means the modem detects the rate) and AT&V where the modem
// has it (&D0, and &S0 when the run saw AT&S0 confirmed, where the profile
// shows them). A modem that does not answer at the target rate is looked
// for with the probe walk, sending only "AT", to say at which rate it came
// back, or that it stays silent.
//
// Nothing but these commands is sent; the queries change nothing, and the
// reload or restart only brings back what the modem stored.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "config/config_ui.h"
#include "config/modem_config.h"
#include "serial/com_port.h"

namespace velmo::config::verify {

enum class Method { kSoft, kReset };

// kept: every setting read as expected. not kept: one at least differs (a
// modem back at another rate, in autobaud, or with S0 other than 1 cannot
// be called by the metering computer). unknown: nothing differs, but not
// everything could be read (an ERROR or no answer is never taken as kept).
enum class Verdict { kKept, kNotKept, kUnknown };

// kAdded: one of the console's added settings (its profile), by its name.
enum class Setting { kEcho, kAutoAnswer, kRate, kDtr, kDsr, kAdded };

enum class Reading { kAsExpected, kDiffers, kUnknown };

struct SettingCheck {
  Setting setting = Setting::kEcho;
  std::string name;  // kAdded: the setting's own name ("bearer")
  // The command it was read with ("AT", "ATS0?", "AT+IPR?", "AT&V"), or
  // "probe" for the rate the probe walk found the modem at.
  std::string source;
  std::string expected;  // "off", "1", "9600", "0"
  std::string read;      // in the same form; empty when not known
  // When read is empty: whether the question was asked at all (not when
  // the modem was elsewhere), and the final line that came ("ERROR";
  // empty: none came).
  bool asked = true;
  std::string answer;
  Reading reading = Reading::kUnknown;
};

struct VerifyRequest {
  Method method = Method::kSoft;
  DWORD target_rate = 9600;
  bool dsr_expected = true;  // AT&S0 was confirmed by the run
};

// The added settings the run sent, each read back with its query after the
// fixed ones, under its name (by position).
struct AddedReadBack {
  AddedCommands commands;
  std::vector<std::string> names;
};

struct VerifyResult {
  Method method = Method::kSoft;
  std::string reload_command;  // "ATZ" or "AT+CFUN=1,1"
  std::string reload_answer;   // its result code; empty when none came
  bool reload_refused = false; // it was answered with an error code
  // reset: the sign that the modem was back at the target rate within the
  // wait ("RDY", "^SYSSTART", "AT" for an answer to AT) and when, from
  // the command; empty when it was not.
  std::string back_sign;
  std::uint64_t back_after_ms = 0;
  // reset: the line failed in the wait (a hang-up, a cancel): nothing
  // could be read, and the modem was not looked for.
  bool line_failed = false;
  bool walked = false;         // the probe walk looked for it
  bool walk_open_failed = false;
  // The rate the modem answers at after the reload or restart; 0 when it
  // answers at none (or the walk could not open the port).
  DWORD came_back_rate = 0;
  std::vector<SettingCheck> settings;
  Verdict verdict = Verdict::kUnknown;
  std::uint64_t duration_ms = 0;
};

// Fixed values, in ms.
inline constexpr DWORD kReloadTimeoutMs = 3000;     // ATZ's answer
inline constexpr std::uint64_t kRestartWaitMs = 30000;
inline constexpr std::uint64_t kRestartPollMs = 1000;
inline constexpr DWORD kReadTimeoutMs = 1000;       // the bare AT, ATS0?, AT+IPR?
inline constexpr DWORD kProfileTimeoutMs = 2000;    // AT&V
inline constexpr DWORD kAttempts = 2;
// No wait of the verification reaches past this, whatever the device does.
inline constexpr std::uint64_t kVerifyLimitMs = 90000;

// The whole verification on an open connection. progress (optional) is
// told each command and each rate of a probe walk.
VerifyResult VerifyProfile(CComPort& port, const VerifyRequest& request,
                           IConfigProgress* progress = nullptr,
                           const AddedReadBack& added = {});

// The verdict from the readings; sets result.verdict.
void Judge(VerifyResult& result);

}  // namespace velmo::config::verify
