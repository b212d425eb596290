#include "config/call/call_test.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "config/at_lines.h"
#include "config/check/answer_lines.h"

namespace velmo::config::call {

namespace {

constexpr std::size_t kMaxLinesKept = 64;
constexpr DWORD kByteGapMs = 100;  // within a line, once it has begun

using config::Trim;
using config::Upper;

bool StartsWith(const std::string& text, const char* prefix) {
  return text.compare(0, std::char_traits<char>::length(prefix), prefix) == 0;
}

bool IsConnect(const std::string& line) { return StartsWith(Upper(line), "CONNECT"); }
bool IsRing(const std::string& line) {
  const std::string t = Upper(line);
  return t == "RING" || StartsWith(t, "+CRING");
}
// A result code that ends a dial without a connection.
bool EndsDial(const std::string& line) {
  const std::string t = Upper(line);
  return t == "NO CARRIER" || t == "BUSY" || t == "NO ANSWER" || t == "NO DIALTONE" ||
         t == "NO DIAL TONE" || config::IsErrorCode(config::FinalCodeOf(t));
}
bool IsEcho(const std::string& line) {
  const std::string t = Upper(line);
  return StartsWith(t, "AT") || t == "+++";
}

DWORD RateOf(const std::string& connect) {
  std::size_t i = 7;  // after CONNECT
  while (i < connect.size() && connect[i] == ' ') ++i;
  return static_cast<DWORD>(std::strtoul(connect.c_str() + i, nullptr, 10));
}

// One side of the call: its port, what it has said, and its line's state.
struct Side {
  CComPort& port;
  std::vector<std::string>& lines;
  bool& lost;
  check::CAnswerLineSplitter split;

  // Listens for up to `wait` ms (never past `deadline`): the lines that
  // came, each kept. A line begun is read to its end (within the deadline).
  std::vector<std::string> Listen(DWORD wait, std::uint64_t deadline) {
    std::vector<std::string> got;
    ISerialOps& ops = port.Ops();
    const std::uint64_t until = std::min<std::uint64_t>(ops.NowMs() + wait, deadline);
    while (!lost) {
      const std::uint64_t now = ops.NowMs();
      const std::uint64_t end = split.InLine() ? std::min(now + kByteGapMs, deadline) : until;
      if (now >= end) break;
      unsigned char byte = 0;
      if (!port.ReadTimed(port.m_hPort, &byte, 1, port.m_ov, static_cast<DWORD>(end - now))) {
        if (port.LineFailed()) lost = true;
        if (!split.InLine() || ops.NowMs() >= deadline) break;
        continue;
      }
      if (!split.Feed(byte)) continue;
      const std::string line = Trim(split.Take());
      if (line.empty()) continue;
      if (lines.size() < kMaxLinesKept) lines.push_back(line);
      got.push_back(line);
    }
    return got;
  }

  // Exactly `count` bytes, or what came of them within `wait`.
  std::string Bytes(std::size_t count, DWORD wait, std::uint64_t deadline) {
    ISerialOps& ops = port.Ops();
    const std::uint64_t until = std::min<std::uint64_t>(ops.NowMs() + wait, deadline);
    std::string got;
    while (got.size() < count && !lost) {
      const std::uint64_t now = ops.NowMs();
      if (now >= until) break;
      unsigned char byte = 0;
      if (!port.ReadTimed(port.m_hPort, &byte, 1, port.m_ov, static_cast<DWORD>(until - now))) {
        if (port.LineFailed()) lost = true;
        break;
      }
      got += static_cast<char>(byte);
    }
    return got;
  }

  bool Write(const std::string& bytes) {
    return port.WriteTimed(port.m_hPort, bytes.data(), static_cast<DWORD>(bytes.size()),
                           port.m_ov, CComPort::kExecWriteTimeoutMs) != FALSE;
  }

  // A command and its result code (empty: none came), echo and other
  // lines kept.
  std::string Command(const std::string& command, DWORD wait, std::uint64_t deadline,
                      IConfigProgress* progress) {
    if (progress) progress->OnStep(command.c_str());
    if (!Write(command + "\r")) return "";
    ISerialOps& ops = port.Ops();
    const std::uint64_t until = std::min<std::uint64_t>(ops.NowMs() + wait, deadline);
    while (!lost && ops.NowMs() < until) {
      for (const std::string& line : Listen(static_cast<DWORD>(until - ops.NowMs()), until))
        if (!IsEcho(line) && (config::FinalCodeOf(line) != config::FinalCode::kNone ||
                              EndsDial(line)))
          return line;
    }
    return "";
  }
};

// The patterns: ASCII a modem passes untouched, no '+' (an escape), no CR
// (a command line), different each way.
const char kToCallee[] = "VELMO-CALL>0123456789abcdef";
const char kToCaller[] = "VELMO-CALL<fedcba9876543210";

}  // namespace

CallResult CallTest(CComPort& caller_port, CComPort& callee_port, const CallRequest& request,
                    IConfigProgress* progress) {
  CallResult r;
  r.number = request.number;
  r.dial = "ATD" + request.number;
  ISerialOps& clock = caller_port.Ops();
  const std::uint64_t start = clock.NowMs();
  std::vector<std::string> caller_setup;
  Side caller{caller_port, caller_setup, r.caller_lost, {}};
  Side callee{callee_port, r.callee_lines, r.callee_lost, {}};

  // The caller first: a caller that does not answer AT proves nothing.
  const std::string ready = caller.Command("AT", kCommandWaitMs, start + kCommandWaitMs, progress);
  if (config::FinalCodeOf(ready) != config::FinalCode::kOk) {
    r.caller_ready = false;
    r.caller_result = ready;
    r.duration_ms = clock.NowMs() - start;
    Judge(r);
    return r;
  }

  Side dialler{caller_port, r.caller_lines, r.caller_lost, {}};
  if (progress) progress->OnStep(r.dial.c_str());
  const std::uint64_t dialled = clock.NowMs();
  const std::uint64_t connect_by = dialled + kConnectLimitMs;
  const std::uint64_t end_by = dialled + kCallLimitMs;
  bool caller_connected = false, caller_ended = false;
  if (!dialler.Write(r.dial + "\r")) r.caller_lost = true;
  while (!r.caller_lost && !r.callee_lost && clock.NowMs() < connect_by) {
    for (const std::string& line : dialler.Listen(kSliceMs, connect_by)) {
      if (IsEcho(line) || !r.caller_result.empty()) continue;
      if (IsConnect(line)) {
        caller_connected = true;
        r.caller_result = line;
      } else if (EndsDial(line)) {
        caller_ended = true;
        r.caller_result = line;
      }
    }
    for (const std::string& line : callee.Listen(kSliceMs, connect_by)) {
      if (IsRing(line)) {
        ++r.rings;
        if (Upper(line).find("VOICE") != std::string::npos) r.voice_ring = true;
      } else if (IsConnect(line) && r.callee_connect.empty()) {
        r.callee_connect = line;
        r.connect_after_ms = clock.NowMs() - dialled;
      } else if (Upper(line) == "NO CARRIER") {
        r.callee_no_carrier = true;
      }
    }
    if (caller_ended || (caller_connected && !r.callee_connect.empty()) ||
        r.callee_no_carrier)
      break;
  }
  if (caller_ended) callee.Listen(500, end_by);  // the callee's last lines of it
  if (!r.callee_connect.empty())
    r.connect_rate = RateOf(r.callee_connect);
  else if (caller_connected)
    r.connect_rate = RateOf(r.caller_result);

  const bool connected = caller_connected && !r.callee_connect.empty() && !r.callee_no_carrier;
  if (connected) {
    // Data both ways: the callee's port gets the pattern back, as data, and
    // nothing else.
    r.data_checked = true;
    r.to_callee_sent = kToCallee;
    r.to_caller_sent = kToCaller;
    if (dialler.Write(r.to_callee_sent))
      r.to_callee_got = callee.Bytes(r.to_callee_sent.size(), kPatternWaitMs, end_by);
    if (callee.Write(r.to_caller_sent))
      r.to_caller_got = dialler.Bytes(r.to_caller_sent.size(), kPatternWaitMs, end_by);
  }
  if (caller_connected || !caller_ended) {
    // The caller back to commands and off the line: +++ between its guard
    // times, then ATH. Still dialling, the first byte of ATH ends the dial.
    if (caller_connected) {
      dialler.Listen(kGuardMs, end_by);
      if (progress) progress->OnStep("+++");
      if (dialler.Write("+++")) {
        for (const std::string& line : dialler.Listen(kGuardMs + kCommandWaitMs, end_by))
          if (config::FinalCodeOf(line) != config::FinalCode::kNone) {
            r.escape_answer = line;
            break;
          }
      }
    }
    r.hangup_answer = dialler.Command("ATH", kCommandWaitMs, end_by, progress);
  }
  if (connected) {
    const std::uint64_t wait_until = std::min<std::uint64_t>(clock.NowMs() + kHangUpWaitMs, end_by);
    while (!r.callee_no_carrier && !r.callee_lost && clock.NowMs() < wait_until)
      for (const std::string& line : callee.Listen(kSliceMs, wait_until))
        if (Upper(line) == "NO CARRIER") r.callee_no_carrier = true;
    // The call is over: the callee may be spoken to again.
    std::vector<std::string> after;
    Side back{callee_port, after, r.callee_lost, {}};
    r.callee_answers_at =
        config::FinalCodeOf(back.Command("AT", kCommandWaitMs, end_by, nullptr)) ==
        config::FinalCode::kOk;
  }
  r.duration_ms = clock.NowMs() - start;
  Judge(r);
  return r;
}

void Judge(CallResult& r) {
  auto set = [&r](Verdict v, Reason why) {
    r.verdict = v;
    r.reason = why;
  };
  const std::string result = Upper(r.caller_result);
  const bool caller_connected = IsConnect(result);
  if (!r.caller_ready || r.caller_lost) return set(Verdict::kUnknown, Reason::kCallerFailed);
  if (caller_connected && !r.callee_connect.empty() && r.data_checked) {
    if (r.to_callee_got != r.to_callee_sent || r.to_caller_got != r.to_caller_sent)
      return set(Verdict::kNotAnswered, Reason::kDataChanged);
    return set(Verdict::kAnswered, Reason::kNone);
  }
  if (!r.callee_connect.empty()) return set(Verdict::kNotAnswered, Reason::kBearer);
  if (result == "BUSY") return set(Verdict::kNotAnswered, Reason::kBusy);
  if (!result.empty() && result != "NO CARRIER" && result != "NO ANSWER" && !caller_connected)
    return set(Verdict::kUnknown, Reason::kCallerFailed);  // ERROR, NO DIALTONE
  if (r.callee_lost) return set(Verdict::kUnknown, Reason::kCalleeLost);
  if (r.voice_ring) return set(Verdict::kNotAnswered, Reason::kVoiceCall);
  if (r.rings > 0) return set(Verdict::kNotAnswered, Reason::kRangNoAnswer);
  // Connected to something that never rang here: not this modem.
  if (caller_connected) return set(Verdict::kNotAnswered, Reason::kNoRing);
  if (result.empty()) return set(Verdict::kUnknown, Reason::kCallerSilent);
  set(Verdict::kNotAnswered, Reason::kNoRing);
}

}  // namespace velmo::config::call
