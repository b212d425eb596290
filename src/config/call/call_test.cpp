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

  // Listens for up to `wait` ms (never past `deadline`) until a line has
  // come: the lines, each kept. A line begun is read to its end (within
  // the deadline).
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
      if (!split.InLine()) break;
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
      // The end of the CONNECT line (its LF) may still come first.
      if (got.empty() && (byte == '\r' || byte == '\n')) continue;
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
  // The test bounds its own waits on both lines: the run's bound on the
  // callee's connection was for the run and is given back after.
  const std::uint64_t callee_bound = callee_port.RunDeadline();
  caller_port.SetRunDeadline(start + kSetupLimitMs + kCallLimitMs);
  callee_port.SetRunDeadline(start + kSetupLimitMs + kCallLimitMs);
  std::vector<std::string> caller_setup;
  Side caller{caller_port, caller_setup, r.caller_lost, {}};
  Side callee{callee_port, r.callee_lines, r.callee_lost, {}};

  // The caller first: a caller that does not answer AT proves nothing.
  const std::string ready = caller.Command("AT", kCommandWaitMs, start + kCommandWaitMs, progress);
  if (config::FinalCodeOf(ready) != config::FinalCode::kOk) {
    r.caller_ready = false;
    r.caller_result = ready;
    r.duration_ms = clock.NowMs() - start;
    callee_port.SetRunDeadline(callee_bound);
    Judge(r);
    return r;
  }

  // Before the dial, and only then: the callee shows a call's kind with its
  // ring (+CRING: VOICE, +CRING: REL ASYNC) where it can, so that a data
  // call arriving as a voice call is told apart from a modem that does not
  // answer. Put back as it was once the call is over.
  {
    std::vector<std::string> setup;
    Side ask{callee_port, setup, r.callee_lost, {}};
    const std::string read = ask.Command("AT+CRC?", kCommandWaitMs, start + 2 * kCommandWaitMs,
                                         nullptr);
    bool was_off = false;
    for (const std::string& line : setup)
      if (Upper(line).rfind("+CRC:", 0) == 0 && line.find('0') != std::string::npos)
        was_off = true;
    if (config::FinalCodeOf(read) == config::FinalCode::kOk && was_off)
      r.ring_format_set =
          config::FinalCodeOf(ask.Command("AT+CRC=1", kCommandWaitMs,
                                          start + 3 * kCommandWaitMs, nullptr)) ==
          config::FinalCode::kOk;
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
  if (caller_ended) {
    // The callee's last lines of it.
    const std::uint64_t until = std::min<std::uint64_t>(clock.NowMs() + 500, end_by);
    while (!r.callee_lost && clock.NowMs() < until) callee.Listen(kSliceMs, until);
  }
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
      // The guard time before +++ is silence on the caller's line.
      const std::uint64_t quiet_until = std::min<std::uint64_t>(clock.NowMs() + kGuardMs, end_by);
      while (!r.caller_lost && clock.NowMs() < quiet_until) dialler.Listen(kGuardMs, quiet_until);
      if (progress) progress->OnStep("+++");
      if (dialler.Write("+++")) {
        const std::uint64_t until =
            std::min<std::uint64_t>(clock.NowMs() + kGuardMs + kCommandWaitMs, end_by);
        while (r.escape_answer.empty() && !r.caller_lost && clock.NowMs() < until)
          for (const std::string& line : dialler.Listen(kSliceMs, until))
            if (config::FinalCodeOf(line) != config::FinalCode::kNone) r.escape_answer = line;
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
  if (r.ring_format_set) {
    // Dialled or not, the call is over (or given up) by now.
    std::vector<std::string> after;
    Side back{callee_port, after, r.callee_lost, {}};
    back.Command("AT+CRC=0", kCommandWaitMs, end_by, nullptr);
  }
  r.duration_ms = clock.NowMs() - start;
  callee_port.SetRunDeadline(callee_bound);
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
