// The lines a modem sends besides what it was asked for: the final result
// codes that end the answer to a command, and the unsolicited lines it may
// send at any moment (a call coming in, the network or the SIM card changing
// state, start-up notices, indicator events).
//
// One table for every reader of answers: the configuration run, the check's
// readers and whatever reads answers after the run. Lines are compared
// without case and without the white space around them, as ReadResponse
// returned them (framing already taken off).
//
// Call progress results (NO CARRIER, BUSY, NO ANSWER, NO DIALTONE) end only a
// dial or answer command. We never dial, so when one comes it reports a call
// that came and went, and is passed over like RING.
#pragma once

#include <cstdint>
#include <string>

namespace velmo::config {

// Every modem ends an answer with a final result code, some well after its
// information lines: once an answer has started, its final code is waited
// for this long, whatever the silence before it.
inline constexpr std::uint64_t kRestOfAnswerMs = 5000;

// How an answer ended; kNone for a line that ends nothing.
enum class FinalCode { kNone, kOk, kError, kCmeError, kCmsError };

// The final result code a line is, kNone when it is none.
FinalCode FinalCodeOf(const std::string& line);
inline bool IsFinalResult(const std::string& line) {
  return FinalCodeOf(line) != FinalCode::kNone;
}
// ERROR, +CME ERROR: ..., +CMS ERROR: ...
bool IsErrorCode(FinalCode code);

// A line the modem may send at any time, whatever was asked.
bool IsUnsolicited(const std::string& line);

// What came back for one command, as the run records it for each step and
// the front ends explain it. Only OK and ok confirm a command, as the
// connection takes them: an OK in another case, or with blanks around it,
// still ends an answer but confirms nothing, and is kOther here.
enum class AnswerKind {
  kNothing,      // no line within the time-out
  kLost,         // the line itself failed while the answer was awaited
  kOk,           // OK
  kLowercaseOk,  // ok: it confirms a command, but is not the OK AT&S0 needs
  kError,        // ERROR and nothing else, in any case
  kOtherError,   // +CME ERROR: ..., +CMS ERROR: ..., ERROR with blanks around it
  kUnsolicited,  // only a line the modem may send at any time
  kUnreadable,   // bytes that are no text: another line rate, or noise
  kOther,        // any other line
};

// The kind of the last line read for a command, "" when none came. Whether
// the line itself failed is the connection's to say (kLost), not the text's.
AnswerKind AnswerKindOf(const std::string& line);
// kError or kOtherError: the modem refused the command.
inline bool IsRefusal(AnswerKind kind) {
  return kind == AnswerKind::kError || kind == AnswerKind::kOtherError;
}

// The text without the white space around it, and in upper case: how the
// readers of answers compare what a modem sent.
std::string Trim(const std::string& text);
std::string Upper(std::string text);

}  // namespace velmo::config
