#include "config/verify/profile_verify.h"

#include <algorithm>
#include <cctype>

#include "config/at_lines.h"
#include "config/check/answer_lines.h"
#include "config/check/modem_check.h"
#include "config/modem_config.h"
#include "config/verify/profile_readers.h"

namespace velmo::config::verify {

namespace {

constexpr std::size_t kMaxAnswerLines = 16;
constexpr std::size_t kMaxProfileLines = 64;
constexpr std::size_t kMaxRawBytes = 1024;

using config::FinalCode;
using config::FinalCodeOf;
using config::IsErrorCode;
using config::Trim;
using config::Upper;

// What a modem sends once it has booted.
bool IsBootAnnouncement(const std::string& line) {
  const std::string t = Upper(Trim(line));
  return t == "RDY" || t == "^SYSSTART";
}

struct Answer {
  check::Lines lines;  // every line read, the final one included
  FinalCode final = FinalCode::kNone;
  std::string final_line;
};

// One command, its answer read line by line up to its result code.
Answer Ask(CComPort& port, const char* command, DWORD timeout,
           IConfigProgress* progress) {
  if (progress) progress->OnStep(command);
  Answer a;
  if (!port.SendCommand(command, CComPort::kExecWriteTimeoutMs)) return a;
  ISerialOps& ops = port.Ops();
  std::string line;
  // Each line within a read's budget, as the run gives one.
  while (a.lines.size() < kMaxAnswerLines &&
         check::ReadAnswerLine(
             port, timeout,
             ops.NowMs() + CComPort::AttemptBudgetMs(timeout, port.m_nBaudRate), line)) {
    a.lines.push_back(line);
    a.final = FinalCodeOf(line);
    if (a.final != FinalCode::kNone) {
      a.final_line = Trim(line);
      break;
    }
  }
  return a;
}

// The bytes of one answer as they come, echo included, up to its result
// code; each byte within `timeout` of the one before, all of it within the
// attempt's budget.
std::string ReadRaw(CComPort& port, DWORD timeout) {
  ISerialOps& ops = port.Ops();
  const std::uint64_t deadline =
      ops.NowMs() + CComPort::AttemptBudgetMs(timeout, port.m_nBaudRate);
  std::string raw;
  while (raw.size() < kMaxRawBytes) {
    const std::uint64_t now = ops.NowMs();
    if (now >= deadline) break;
    const DWORD wait = static_cast<DWORD>(std::min<std::uint64_t>(timeout, deadline - now));
    unsigned char byte = 0;
    if (!port.ReadTimed(port.m_hPort, &byte, 1, port.m_ov, wait)) break;
    raw += static_cast<char>(byte);
    if ((byte == '\r' || byte == '\n') && EndsInFinalCode(raw)) break;
  }
  return raw;
}

// A bare AT: whether the modem answers at this rate, and with echo or not.
EchoReading AskEcho(CComPort& port, IConfigProgress* progress, bool* answered) {
  *answered = false;
  for (DWORD attempt = 0; attempt < kAttempts; ++attempt) {
    if (progress) progress->OnStep("AT");
    if (!port.SendCommand("AT", CComPort::kExecWriteTimeoutMs)) continue;
    const std::string raw = ReadRaw(port, kReadTimeoutMs);
    if (EndsInFinalCode(raw)) {
      *answered = true;
      return ReadEcho(raw);
    }
  }
  return {};
}

struct RestartWait {
  std::string answer;
  bool refused = false;
  bool line_failed = false;
  std::string sign;  // empty: not back
  std::uint64_t after_ms = 0;
};

// AT+CFUN=1,1, then the wait for the modem at the target rate. Its own
// OK (or none: some modems restart without one) comes first; an error
// code means it will not restart. Each second without a line, "AT" is
// sent; an OK after that, or the modem's boot announcement, says it is
// back. The wait ends kRestartWaitMs after the command went out.
//
// The poll is written as it is, without SendCommand's purge and pause: an
// announcement that comes just before it would be dropped by the purge,
// and the OK to the poll taken for the sign instead. The time of the pause
// is spent listening, so that the polls go out when they always did.
RestartWait Restart(CComPort& port, IConfigProgress* progress) {
  ISerialOps& ops = port.Ops();
  RestartWait w;
  const char* const command = "AT+CFUN=1,1";
  if (progress) progress->OnStep(command);
  if (!port.SendCommand(command, CComPort::kExecWriteTimeoutMs)) return w;
  const std::uint64_t start = ops.NowMs();
  const std::uint64_t deadline = start + kRestartWaitMs;
  std::uint64_t next_poll = start + kRestartPollMs;
  bool answered = false, polled = false;
  std::string line;
  for (;;) {
    const std::uint64_t now = ops.NowMs();
    if (now >= deadline) break;
    // Silence until the next poll goes out ends the read; a line that has
    // begun by then is read to its end (within the wait).
    const std::uint64_t until =
        std::min(next_poll + CComPort::kSendPauseMs, deadline);
    if (now < until) {
      if (check::ReadAnswerLine(port, static_cast<DWORD>(until - now), deadline, line)) {
        const FinalCode code = FinalCodeOf(line);
        if (IsBootAnnouncement(line) || (polled && code == FinalCode::kOk)) {
          w.sign = IsBootAnnouncement(line) ? Trim(line) : "AT";
          w.after_ms = ops.NowMs() - start;
          return w;
        }
        if (!polled && !answered && code != FinalCode::kNone) {
          answered = true;
          w.answer = Trim(line);
          if (IsErrorCode(code)) {
            w.refused = true;
            return w;
          }
        }
        continue;  // unsolicited lines while it comes up
      }
      // No line, and the poll not yet due: the line has failed (a hang-up,
      // a cancelled turn). Waiting on would only spin.
      if (ops.NowMs() < until) {
        w.line_failed = true;
        break;
      }
    }
    if (ops.NowMs() >= deadline) break;
    // Not told as a step of its own: the wait is the restart's.
    static const char kPoll[] = "AT\r";
    port.WriteTimed(port.m_hPort, kPoll, sizeof kPoll - 1, port.m_ov,
                    CComPort::kExecWriteTimeoutMs);
    polled = true;
    while (next_poll <= ops.NowMs()) next_poll += kRestartPollMs;
  }
  return w;
}

SettingCheck Unasked(Setting setting, const char* source, const std::string& expected) {
  SettingCheck c;
  c.setting = setting;
  c.source = source;
  c.expected = expected;
  c.asked = false;
  return c;
}

// The result code that ended an answer; empty when none came.
std::string FinalLine(const check::Lines& lines) {
  for (const std::string& line : lines)
    if (FinalCodeOf(line) != FinalCode::kNone) return Trim(line);
  return "";
}

// A value read (or -1: not read) against the one expected.
SettingCheck Numeric(Setting setting, const char* source, long expected,
                     long read, const check::Lines& answer) {
  SettingCheck c;
  c.setting = setting;
  c.source = source;
  c.expected = std::to_string(expected);
  if (read < 0) {
    c.answer = FinalLine(answer);
    c.reading = Reading::kUnknown;
  } else {
    c.read = std::to_string(read);
    c.reading = read == expected ? Reading::kAsExpected : Reading::kDiffers;
  }
  return c;
}

SettingCheck EchoCheck(const EchoReading& echo, bool answered) {
  SettingCheck c;
  c.setting = Setting::kEcho;
  c.source = "AT";
  c.expected = "off";
  if (echo.echo == Echo::kUnknown) {
    c.answer = answered ? echo.final_line : "";
    c.reading = Reading::kUnknown;
  } else {
    c.read = echo.echo == Echo::kOn ? "on" : "off";
    c.reading = echo.echo == Echo::kOff ? Reading::kAsExpected : Reading::kDiffers;
  }
  return c;
}

// Spaces aside, the same characters.
std::string Squeezed(const std::string& text) {
  std::string out;
  for (char c : text)
    if (c != ' ' && c != '\t') out += c;
  return out;
}

// An added setting read back with its query: as expected when a line shows
// its expected answer, differs when the answer holds another line, unknown
// when nothing but a final code (or nothing) came.
SettingCheck AddedCheck(CComPort& port, const AddedCommand& added, const std::string& name,
                        IConfigProgress* progress) {
  const check::Lines answer = check::QueryAnswer(
      port, added.query.c_str(), kReadTimeoutMs, kMaxAnswerLines,
      [](const check::Lines& l) { return check::FinalOf(l) != FinalCode::kNone; }, progress);
  SettingCheck c;
  c.setting = Setting::kAdded;
  c.name = name;
  c.source = added.query;
  c.expected = added.expect;
  const check::Lines info = check::InformationLines(answer, added.query);
  for (const std::string& line : info) {
    if (!Squeezed(added.expect).empty() && Squeezed(line) == Squeezed(added.expect)) {
      c.read = line;
      c.reading = Reading::kAsExpected;
      return c;
    }
  }
  if (!info.empty()) {
    c.read = info.front();
    c.reading = Reading::kDiffers;
  } else {
    c.answer = FinalLine(answer);
    c.reading = Reading::kUnknown;
  }
  return c;
}

// The queries at the target rate, after the bare AT; each as the check
// asks, two attempts unless the first is readable or an error code.
void ReadSettings(CComPort& port, const VerifyRequest& request, const AddedReadBack& added,
                  IConfigProgress* progress, VerifyResult& r) {
  using check::QueryAnswer;
  const check::Lines s0 = QueryAnswer(
      port, "ATS0?", kReadTimeoutMs, kMaxAnswerLines,
      [](const check::Lines& l) { return check::ReadS0(l) >= 0; }, progress);
  r.settings.push_back(
      Numeric(Setting::kAutoAnswer, "ATS0?", 1, check::ReadS0(s0), s0));

  const check::Lines rate = QueryAnswer(
      port, "AT+IPR?", kReadTimeoutMs, kMaxAnswerLines,
      [](const check::Lines& l) { return check::ReadRate(l) >= 0; }, progress);
  r.settings.push_back(Numeric(Setting::kRate, "AT+IPR?",
                               static_cast<long>(request.target_rate),
                               check::ReadRate(rate), rate));

  for (std::size_t i = 0; i < added.commands.size(); ++i)
    r.settings.push_back(AddedCheck(port, added.commands[i],
                                    i < added.names.size() ? added.names[i]
                                                           : added.commands[i].query,
                                    progress));

  // Only a modem that has AT&V and shows the flags there says anything of
  // them; one without it is no less kept.
  const check::Lines profile = QueryAnswer(
      port, "AT&V", kProfileTimeoutMs, kMaxProfileLines,
      [](const check::Lines& l) { return check::FinalOf(l) == FinalCode::kOk; },
      progress);
  if (check::FinalOf(profile) != FinalCode::kOk) return;
  const ProfileFlags flags =
      ReadProfileFlags(check::InformationLines(profile, "AT&V"));
  if (flags.amp_d >= 0)
    r.settings.push_back(Numeric(Setting::kDtr, "AT&V", 0, flags.amp_d, profile));
  if (flags.amp_s >= 0 && request.dsr_expected)
    r.settings.push_back(Numeric(Setting::kDsr, "AT&V", 0, flags.amp_s, profile));
}

}  // namespace

VerifyResult VerifyProfile(CComPort& port, const VerifyRequest& request,
                           IConfigProgress* progress, const AddedReadBack& added) {
  ISerialOps& ops = port.Ops();
  const std::uint64_t start = ops.NowMs();
  port.SetRunDeadline(start + kVerifyLimitMs);
  VerifyResult r;
  r.method = request.method;

  bool back = false;  // known to be listening at the target rate
  if (request.method == Method::kSoft) {
    r.reload_command = "ATZ";
    const Answer a = Ask(port, "ATZ", kReloadTimeoutMs, progress);
    r.reload_answer = a.final_line;
    r.reload_refused = IsErrorCode(a.final);
  } else {
    r.reload_command = "AT+CFUN=1,1";
    const RestartWait w = Restart(port, progress);
    r.reload_answer = w.answer;
    r.reload_refused = w.refused;
    r.back_sign = w.sign;
    r.back_after_ms = w.after_ms;
    r.line_failed = w.line_failed;
    back = !w.sign.empty();
  }
  if (r.line_failed) {
    // Nothing more can be asked on this line; nor can the walk tell where
    // the modem went.
    r.settings.push_back(Unasked(Setting::kEcho, "AT", "off"));
    r.settings.push_back(Unasked(Setting::kAutoAnswer, "ATS0?", "1"));
    r.settings.push_back(
        Unasked(Setting::kRate, "AT+IPR?", std::to_string(request.target_rate)));
  }
  if (r.reload_refused || r.line_failed) {
    // The stored profile was not put back into use: what the modem would
    // show now is the profile the run just set, which proves nothing.
    Judge(r);
    r.duration_ms = ops.NowMs() - start;
    return r;
  }

  bool answered = false;
  EchoReading echo;
  if (request.method == Method::kSoft || back) echo = AskEcho(port, progress, &answered);
  if (answered || back) {
    r.came_back_rate = request.target_rate;
  } else {
    // Not at the target rate: where then, if anywhere? Only "AT" is sent.
    r.walked = true;
    port.Close();
    const ProbeResult probe = ProbeModem(port, progress);
    r.walk_open_failed = probe.open_failed;
    r.came_back_rate = probe.found_rate;
    if (probe.found_rate == request.target_rate)
      echo = AskEcho(port, progress, &answered);
  }

  const std::string target = std::to_string(request.target_rate);
  if (r.came_back_rate == request.target_rate) {
    r.settings.push_back(EchoCheck(echo, answered));
    ReadSettings(port, request, added, progress, r);
  } else {
    r.settings.push_back(Unasked(Setting::kEcho, "AT", "off"));
    r.settings.push_back(Unasked(Setting::kAutoAnswer, "ATS0?", "1"));
    SettingCheck rate;
    rate.setting = Setting::kRate;
    rate.source = "probe";
    rate.expected = target;
    if (r.walk_open_failed) {
      rate.reading = Reading::kUnknown;
    } else {
      // Elsewhere, or nowhere: the metering computer cannot reach it.
      rate.read = r.came_back_rate ? std::to_string(r.came_back_rate) : "";
      rate.reading = Reading::kDiffers;
    }
    r.settings.push_back(rate);
  }
  Judge(r);
  r.duration_ms = ops.NowMs() - start;
  return r;
}

void Judge(VerifyResult& r) {
  bool differs = false, unknown = r.reload_refused || r.settings.empty();
  for (const SettingCheck& c : r.settings) {
    differs = differs || c.reading == Reading::kDiffers;
    unknown = unknown || c.reading == Reading::kUnknown;
  }
  r.verdict = differs ? Verdict::kNotKept : unknown ? Verdict::kUnknown : Verdict::kKept;
}

}  // namespace velmo::config::verify
