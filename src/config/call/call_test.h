// After a successful run: does a real data call reach the modem, and does
// the modem answer it by itself? ATS0? reading 1 says nothing of the
// subscription's data service, the numbering scheme or the bearer, and the
// metering computer only ever calls.
//
// A second modem on the bench (the caller) dials ATD<number>. The modem
// under test (the callee) keeps the connection the run left open and is only
// listened to until it reports CONNECT: it must ring (RING, +CRING: ...) and
// answer on its own, as it will at the site. Before the dial, it is asked to
// show the call's kind with its rings (AT+CRC=1, where it was 0, put back
// after): a data call that arrives as a voice call says so. Then a short pattern passes
// each way as data (the only bytes the callee's port gets before the
// hang-up, and never a command), the caller hangs up with +++ between its
// guard times and ATH, the callee must report NO CARRIER and answer AT.
//
// The dial has kConnectLimitMs to connect; no wait of the whole test reaches
// past kCallLimitMs from the dial, whatever either device does.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "config/config_ui.h"
#include "serial/com_port.h"

namespace velmo::config::call {

enum class Verdict { kAnswered, kNotAnswered, kUnknown };

// Why a call was not answered, or why the verdict is unknown.
enum class Reason {
  kNone,
  kNoRing,         // no ring at all: the number, the network or the subscription
  kBusy,           // the network said BUSY
  kRangNoAnswer,   // rings, no answer: auto-answer not in effect
  kVoiceCall,      // +CRING: VOICE: the data service or the numbering scheme
  kBearer,         // NO CARRIER right after the answer
  kDataChanged,    // connected, but a pattern arrived changed
  kCallerFailed,   // unknown: the caller refused or failed, with its own line
  kCallerSilent,   // unknown: the caller gave no result within the limit
  kCalleeLost,     // unknown: the callee's line failed
};

struct CallRequest {
  std::string number;  // as dialled after ATD
};

struct CallResult {
  Verdict verdict = Verdict::kUnknown;
  Reason reason = Reason::kNone;
  std::string number;
  std::string dial;           // "ATD+491701234567"
  // Every line each side sent from the dial on (bounded), as received.
  std::vector<std::string> caller_lines;
  std::vector<std::string> callee_lines;
  std::string caller_result;  // the caller's result code: "CONNECT 9600", "NO CARRIER"
  std::string callee_connect; // the callee's CONNECT line; empty: none
  unsigned rings = 0;         // ring lines at the callee
  bool voice_ring = false;    // one of them said VOICE
  DWORD connect_rate = 0;     // from the callee's CONNECT (the caller's where it has none)
  std::uint64_t connect_after_ms = 0;  // from the dial to the callee's CONNECT
  // The patterns: what each side received of the other's (empty: nothing).
  bool data_checked = false;
  std::string to_callee_sent, to_callee_got;
  std::string to_caller_sent, to_caller_got;
  // The hang-up: the caller's answers to +++ and ATH, the callee's NO
  // CARRIER and its answer to AT after it.
  std::string escape_answer, hangup_answer;
  bool callee_no_carrier = false;
  bool callee_answers_at = false;
  bool ring_format_set = false;  // AT+CRC=1 before the dial, AT+CRC=0 after
  bool caller_ready = true;   // the caller answered AT before the dial
  bool caller_lost = false;   // the caller's line failed
  bool callee_lost = false;   // the callee's line failed
  std::uint64_t duration_ms = 0;
};

// Fixed values, in ms.
inline constexpr std::uint64_t kConnectLimitMs = 60000;
inline constexpr std::uint64_t kCallLimitMs = 80000;
inline constexpr DWORD kGuardMs = 1200;         // silence around +++ (S12 is 1 s by default)
inline constexpr DWORD kPatternWaitMs = 5000;   // each pattern to arrive
inline constexpr DWORD kHangUpWaitMs = 5000;    // the callee's NO CARRIER
inline constexpr DWORD kCommandWaitMs = 3000;   // AT, +++, ATH
inline constexpr DWORD kSliceMs = 50;           // each side's turn at listening
// Before the dial: the caller's AT, the callee's AT+CRC? and AT+CRC=1.
inline constexpr std::uint64_t kSetupLimitMs = 3 * kCommandWaitMs;

// The whole call test. progress (optional) is told the caller's commands.
CallResult CallTest(CComPort& caller, CComPort& callee, const CallRequest& request,
                    IConfigProgress* progress = nullptr);

// The verdict from what was seen; sets result.verdict and result.reason.
void Judge(CallResult& result);

}  // namespace velmo::config::call
