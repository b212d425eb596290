/*
 * Puts the finished result of a call test into words; it only reads the CallResult and touches no
 * port. FormatCall tells the call in order (the dial, what each side saw, the data, the hang-up)
 * and ends with the verdict, so the last line can be read on its own as the outcome. ShortVerdict
 * gives the same verdict as one phrase, built on the key ReasonKey gives the report. The verdict
 * and reason must already be set by Judge.
 */
#include "config/call/call_format.h"

#include <cstdio>

namespace velmo::config::call {

namespace {

// Rounded to a tenth of a second: 6249 ms gives "6.2 s". The largest 64-bit count still fits the
// 32 bytes.
std::string Seconds(std::uint64_t ms) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f s", static_cast<double>(ms) / 1000.0);
  return text;
}

// A line repeated (each ring) is shown once, with how often it came.
std::string Joined(const std::vector<std::string>& lines) {
  if (lines.empty()) return "nothing";
  std::string out;
  for (std::size_t i = 0; i < lines.size();) {
    // Only neighbours are counted together, so the order of the lines survives: RING, RING,
    // CONNECT 9600 gives "RING (2 times), CONNECT 9600", while a RING after some other line starts
    // a new entry.
    std::size_t same = 1;
    while (i + same < lines.size() && lines[i + same] == lines[i]) ++same;
    out += (out.empty() ? "" : ", ") + lines[i];
    if (same > 1) out += " (" + std::to_string(same) + " times)";
    i += same;
  }
  return out;
}

std::string Got(const std::string& sent, const std::string& got) {
  if (got == sent) return "arrived unchanged";
  if (got.empty()) return "did not arrive";
  std::string shown;
  // Unsigned, so that a byte above 0x7F compares as itself and prints as two hex digits, 0xFF as
  // <FF>, not as a negative number.
  for (unsigned char c : got)
    if (c >= 0x20 && c < 0x7F) shown += static_cast<char>(c);
    else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "<%02X>", c);
      shown += hex;
    }
  return "arrived changed: \"" + shown + "\"";
}

}  // namespace

std::string VerdictName(Verdict verdict) {
  switch (verdict) {
    case Verdict::kAnswered: return "answered";
    case Verdict::kNotAnswered: return "not answered";
    case Verdict::kUnknown: break;
  }
  return "unknown";
}

std::string ReasonKey(Reason reason) {
  switch (reason) {
    case Reason::kNone: return "";
    case Reason::kNoRing: return "no_ring";
    case Reason::kBusy: return "busy";
    case Reason::kRangNoAnswer: return "rang_no_answer";
    case Reason::kVoiceCall: return "voice_call";
    case Reason::kBearer: return "bearer";
    case Reason::kDataChanged: return "data_changed";
    case Reason::kCallerFailed: return "caller_failed";
    case Reason::kCallerSilent: return "caller_silent";
    case Reason::kCalleeLost: return "callee_lost";
  }
  return "";
}

std::string ReasonText(Reason reason) {
  switch (reason) {
    case Reason::kNone: return "";
    case Reason::kNoRing:
      return "no ring at all: check the number, the network and the subscription";
    case Reason::kBusy: return "the number is busy";
    case Reason::kRangNoAnswer: return "it rang but did not answer: auto-answer is not in effect";
    case Reason::kVoiceCall:
      return "the call came as a voice call: the subscription's data service or the numbering "
             "scheme";
    case Reason::kBearer: return "NO CARRIER right after the answer: the bearer (AT+CBST)";
    case Reason::kDataChanged: return "connected, but the data arrived changed";
    case Reason::kCallerFailed: return "the caller failed";
    // The 60 s is written out here and must follow kConnectLimitMs.
    case Reason::kCallerSilent: return "the caller gave no result within 60 s";
    case Reason::kCalleeLost: return "the line to the modem failed";
  }
  return "";
}

std::vector<std::string> FormatCall(const CallResult& r) {
  std::vector<std::string> out;
  if (!r.caller_ready) {
    // The caller's own line is added when it gave one, such as ERROR; a caller that stayed silent
    // leaves no empty brackets.
    out.push_back("call: the caller does not answer AT" +
                  (r.caller_result.empty() ? std::string() : " (" + r.caller_result + ")"));
  } else {
    out.push_back("call: " + r.dial + " from the caller");
    out.push_back("call: the caller saw " + Joined(r.caller_lines));
    out.push_back("call: the modem saw " + Joined(r.callee_lines));
  }
  // Data and hang-up are reported only for a call that connected on both sides; for others these
  // fields hold nothing but their defaults.
  if (r.data_checked) {
    out.push_back("call: data to the modem " + Got(r.to_callee_sent, r.to_callee_got) +
                  ", data to the caller " + Got(r.to_caller_sent, r.to_caller_got));
    out.push_back(std::string("call: after the hang-up the modem ") +
                  (r.callee_no_carrier ? "reported NO CARRIER" : "did not report NO CARRIER") +
                  (r.callee_answers_at ? " and answers AT" : " and does not answer AT"));
  }
  std::string verdict = "call: " + VerdictName(r.verdict);
  if (r.verdict == Verdict::kAnswered)
    verdict += " (" + r.callee_connect + " after " + Seconds(r.connect_after_ms) + ")";
  else if (r.reason == Reason::kCallerFailed && !r.caller_result.empty())
    verdict += " (" + ReasonText(r.reason) + ": " + r.caller_result + ")";
  else
    verdict += " (" + ReasonText(r.reason) + ")";
  out.push_back(verdict);
  return out;
}

std::string ShortVerdict(const CallResult& r) {
  switch (r.verdict) {
    case Verdict::kAnswered:
      // A CONNECT without a number gives rate 0, which is left out.
      return r.connect_rate ? "answered " + std::to_string(r.connect_rate) : "answered";
    case Verdict::kNotAnswered: {
      // The key with blanks for underscores: rang_no_answer reads "rang no answer". Renaming a key
      // changes this phrase as well as the report.
      std::string key = ReasonKey(r.reason);
      for (char& c : key)
        if (c == '_') c = ' ';
      return "not answered: " + key;
    }
    case Verdict::kUnknown: break;
  }
  return "unknown";
}

}  // namespace velmo::config::call
