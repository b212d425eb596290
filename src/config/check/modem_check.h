// A read-only look at a modem on an open connection: identity, SIM card,
// signal and network registration, and a verdict on whether it can be
// called; and, apart, the settings it reports (rate, S0, its profiles).
//
// Only queries are sent (AT+CGMI, +CGMM, +CGMR, +CGSN, +CPIN?, +CSQ, +CREG?,
// +IPR?, S0?, &V). Nothing that changes a setting is, AT+CMEE included: some
// modems would keep it in the profile at the next AT&W. Each query has its
// own time-out and two attempts; one that fails or gives nothing readable
// leaves its field unknown and is never an error.
//
// The answers are read line by line up to the final result code with
// ReadAnswerLine (answer_lines.h), echo on or off: a line ends at any CR or
// LF, so a modem that separates the lines of an answer by a single CR LF
// loses none of them. The echo of the command is a line of its own there,
// which InformationLines leaves out.
//
// An answer that has started must end with its final result code within
// config::kRestOfAnswerMs (and kMaxLines). One that does not (a modem
// streaming lines without end) leaves its query and every later one
// unknown: what still comes could not be told apart from their answers, so
// the connection is asked nothing more (its deadline is brought forward to
// that moment).
//
// A whole look at a modem is bounded as a run is: the queries on a
// connection end by its deadline, which the run, or else the probe walk
// that found the modem, or else the first query sets to kRunLimitMs ahead.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "config/check/answer_readers.h"
#include "config/config_ui.h"
#include "serial/com_port.h"

namespace velmo::config::check {

// What stands in the way of a call, the first that applies.
enum class Verdict {
  kReady,       // registered (home or roaming), nothing in the way
  kSimLocked,   // the card wants its PIN or PUK, or is locked otherwise
  kNoSim,       // no card, or a card that fails
  kNoNetwork,   // not registered, searching, denied
  kWeakSignal,  // registered, but no or weak signal
  kUnknown,     // not enough answered to tell
};

struct CheckResult {
  std::string manufacturer;  // each empty when unknown
  std::string model;
  std::string revision;
  std::string imei;
  bool imei_valid = false;   // 15 digits passing the Luhn check
  SimState sim = SimState::kUnknown;
  std::string sim_lock;      // the lock's code for kOtherLock
  // Read from a plain ERROR to AT+CPIN? from a modem that answered other
  // queries: such modems answer so when there is no card.
  bool sim_from_plain_error = false;
  int rssi = -1;             // 0..31, 99 not known; -1 when not answered
  int signal_dbm = 0;        // valid when rssi is 0..31
  SignalQuality signal = SignalQuality::kUnknown;
  Registration registration = Registration::kUnknown;
  int creg_stat = -1;        // <stat> as read
  Verdict verdict = Verdict::kUnknown;
  std::string verdict_text;  // "ready to be called" or what stands in the way
};

struct SettingsResult {
  long rate = -1;            // AT+IPR?; 0 = the modem detects the rate
  int s0 = -1;               // ATS0?
  bool profile_answered = false;
  std::vector<std::string> profile_lines;  // AT&V's lines, as they came
};

// Per query: the wait for each line (ReadAnswerLine's time-out).
inline constexpr DWORD kIdentityTimeoutMs = 1000;
inline constexpr DWORD kSimTimeoutMs = 2000;  // some modems read the card first
inline constexpr DWORD kSignalTimeoutMs = 1000;
inline constexpr DWORD kRegistrationTimeoutMs = 1000;
inline constexpr DWORD kSettingTimeoutMs = 1000;
inline constexpr DWORD kProfileTimeoutMs = 2000;
inline constexpr DWORD kAttempts = 2;
// Most lines read for one answer (AT&V's dump is the longest).
inline constexpr std::size_t kMaxLines = 16;
inline constexpr std::size_t kMaxProfileLines = 64;

// Gives the connection the run's bound from now on, unless it has one.
void BoundLook(CComPort& port);

// The lines of one answer, each attempt anew until one is readable or ends
// in an error code; none when it did not end in time, or when the
// connection's deadline has passed. progress (optional) is told each
// command sent.
Lines QueryAnswer(CComPort& port, const char* command, DWORD timeout_ms,
                  std::size_t max_lines,
                  const std::function<bool(const Lines&)>& readable,
                  IConfigProgress* progress = nullptr);

CheckResult CheckModem(CComPort& port, IConfigProgress* progress = nullptr);
SettingsResult InspectSettings(CComPort& port,
                               IConfigProgress* progress = nullptr);

// The verdict from the readings; sets verdict and verdict_text.
void Judge(CheckResult& result);

}  // namespace velmo::config::check
