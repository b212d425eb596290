#include "config/modem_config.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "config/at_lines.h"
#include "config/texts.h"
#include "serial/com_port.h"

using velmo::config::RunResult;
using velmo::config::RunEnd;
using velmo::config::Outcome;
using velmo::config::Failure;

namespace velmo::config {

BYTE PortFromSelection(int index) { return static_cast<BYTE>(index + 1); }

DWORD RateFromSelection(int index) {
  constexpr int n = sizeof kTargetRates / sizeof kTargetRates[0];
  return index >= 0 && index < n ? kTargetRates[index] : 0;
}

int RateCode(DWORD rate) {
  switch (rate) {
    case 2400: return 1;
    case 4800: return 2;
    case 9600: return 3;
    case 19200: return 4;
    default: return 0;
  }
}

std::string FormatAdvisory(int c) {
  char text[1024];
  std::snprintf(text, sizeof text, kAdvisoryFormat, c, c, c, c, c);
  return text;
}

}  // namespace velmo::config

namespace {

using namespace velmo::config;

// Fixed values of the run, in ms.
constexpr DWORD kProbeTimeout = 300;
constexpr DWORD kAfterProbeClose = 20;
constexpr DWORD kAfterRateCommand = 200;
constexpr DWORD kRecoveryPause = 50;
constexpr DWORD kAfterRecovery = 1000;
constexpr DWORD kBeforeStore = 500;
constexpr DWORD kQueryTimeout = 1000;

// Whether the register's read-back is the value 1, read as atoi reads a
// number (white space, a sign, then the digits up to the first other
// character) but without its overflow: digits that only a wrapped-around
// value would turn into 1 (4294967297) are not 1.
bool ReadsAsOne(const char* text) {
  while (std::isspace(static_cast<unsigned char>(*text))) ++text;
  const bool negative = *text == '-';
  if (*text == '-' || *text == '+') ++text;
  unsigned value = 0;
  for (; std::isdigit(static_cast<unsigned char>(*text)); ++text) {
    value = value * 10 + static_cast<unsigned>(*text - '0');
    if (value > 1) return false;  // more digits only make it larger
  }
  return value == 1 && !negative;
}

// Records the steps of a walk or a run, and reports them as progress.
class CStepLog {
 public:
  CStepLog(ISerialOps& ops, IConfigProgress* progress, std::vector<StepRecord>& steps)
      : m_ops(ops), m_progress(progress), m_steps(steps) {}

  void Begin(const char* command, DWORD rate, bool report = true) {
    if (report && m_progress) m_progress->OnStep(command);
    StepRecord step;
    step.command = command;
    step.rate = rate;
    step.ms = m_ops.NowMs();  // the start, until End
    m_steps.push_back(step);
  }
  bool End(const CComPort& port, bool ok) {
    StepRecord& step = m_steps.back();
    step.answer = port.LastLine();
    step.ok = ok;
    step.kind = port.LineFailed() ? AnswerKind::kLost : AnswerKindOf(step.answer);
    step.ms = m_ops.NowMs() - step.ms;
    step.heard = port.Heard();
    if (m_steps.size() >= 2) {
      StepRecord& before = m_steps[m_steps.size() - 2];
      if (before.rate == step.rate) before.late += port.DroppedBeforeSend();
    }
    return ok;
  }

 private:
  ISerialOps& m_ops;
  IConfigProgress* m_progress;
  std::vector<StepRecord>& m_steps;
};

class CRun {
 public:
  CRun(BYTE nPort, DWORD nRate, ISerialOps& ops, IConfigProgress* progress)
      : m_nPort(nPort), m_nRate(nRate), m_ops(ops), m_progress(progress),
        m_log(ops, progress, m_result.steps) {}

  RunResult Execute(const RunEnd& on_end);
  // The run from its first command on, the modem found by `probe` on port.
  RunResult ExecuteFound(CComPort& port, const ProbeResult& probe, const RunEnd& on_end);

 private:
  // Each returns false when the run ends there, with m_result filled in.
  bool Steps(CComPort& port);
  // What follows the walk, at the rate it found.
  bool Configure(CComPort& port);
  bool Fail(Failure failure, const std::string& text) {
    m_result.outcome = Outcome::kFailed;
    m_result.failure = failure;
    m_result.message = text;
    return false;
  }
  bool FailOpen(const CComPort& port) {
    m_result.system_error = port.m_nSystemError;
    return Fail(Failure::kOpen, port.m_strError);
  }
  bool FailCommand(const char* command) {
    m_result.failed_command = command;
    return Fail(Failure::kCommand,
                std::string(velmo::config::kNoAnswerPrefix) + command);
  }
  bool Exec(CComPort& port, const char* command, DWORD timeout, DWORD attempts) {
    m_log.Begin(command, port.m_nBaudRate);
    return m_log.End(port, port.ExecCommand(command, timeout, attempts) != FALSE);
  }
  // A command whose answer line the run reads itself. Unsolicited lines
  // (a call coming in: RING) are not the answer and are passed over, within
  // the deadline of one read.
  bool Query(CComPort& port, const char* command, char* line) {
    m_log.Begin(command, port.m_nBaudRate);
    if (!port.SendCommand(command, kQueryTimeout)) return m_log.End(port, false);
    const std::uint64_t deadline =
        m_ops.NowMs() + CComPort::AttemptBudgetMs(kQueryTimeout, port.m_nBaudRate);
    for (;;) {
      if (port.ReadResponseBy(line, kQueryTimeout, deadline) == 0)
        return m_log.End(port, false);
      if (!IsUnsolicited(line)) return m_log.End(port, true);
    }
  }
  // After a value line, its final result code is still to come: take it
  // off the line, so that it cannot be read as the answer to the next
  // command (the receive purges only drop what has already arrived). It is
  // waited for up to kRestOfAnswerMs, not only up to a second of silence;
  // one that is there already costs nothing.
  void ReadRestOfAnswer(CComPort& port) {
    char rest[256];
    const std::uint64_t limit = m_ops.NowMs() + kRestOfAnswerMs;
    for (;;) {
      const std::uint64_t now = m_ops.NowMs();
      if (now >= limit) return;
      const DWORD wait = static_cast<DWORD>(limit - now);
      if (port.ReadResponseBy(rest, wait, limit) == 0 || IsFinalResult(rest))
        return;
    }
  }

  const BYTE m_nPort;
  const DWORD m_nRate;
  ISerialOps& m_ops;
  IConfigProgress* m_progress;
  RunResult m_result;
  CStepLog m_log;
};

RunResult CRun::Execute(const RunEnd& on_end) {
  const std::uint64_t start = m_ops.NowMs();
  m_result.target_rate = m_nRate;
  CComPort port(m_nPort, m_nRate, m_ops);
  port.SetRunDeadline(start + kRunLimitMs);
  if (Steps(port)) {
    const bool dsr_confirmed = m_result.advisory_code == 0;
    m_result.outcome =
        dsr_confirmed ? Outcome::kConfigured : Outcome::kConfiguredWithAdvisory;
    m_result.message = velmo::config::kSuccess;
  }
  m_result.duration_ms = m_ops.NowMs() - start;
  if (on_end) on_end(m_result, port);
  return m_result;
}

RunResult CRun::ExecuteFound(CComPort& port, const ProbeResult& probe,
                             const RunEnd& on_end) {
  const std::uint64_t start = m_ops.NowMs();
  m_result.target_rate = m_nRate;
  // The walk bounded the connection from its own start already.
  if (port.RunDeadline() == CComPort::kNoDeadline)
    port.SetRunDeadline(start + kRunLimitMs);
  m_result.steps = probe.steps;
  m_result.skipped_rates = probe.skipped_rates;
  m_result.found_rate = probe.found_rate;
  if (Configure(port)) {
    m_result.outcome = m_result.advisory_code == 0 ? Outcome::kConfigured
                                                   : Outcome::kConfiguredWithAdvisory;
    m_result.message = velmo::config::kSuccess;
  }
  m_result.duration_ms = probe.duration_ms + (m_ops.NowMs() - start);
  if (on_end) on_end(m_result, port);
  return m_result;
}

bool CRun::Steps(CComPort& port) {
  ProbeResult probe = ProbeModem(port, m_progress);
  m_result.steps = std::move(probe.steps);
  m_result.skipped_rates = probe.skipped_rates;
  if (probe.found_rate == 0) {
    if (probe.open_failed) return FailOpen(port);
    m_result.failed_command = "AT";  // unanswered at every rate
    return Fail(Failure::kNoModem, probe.message);
  }
  m_result.found_rate = probe.found_rate;
  return Configure(port);
}

bool CRun::Configure(CComPort& port) {
  char line[1024];

  port.Purge(TRUE, TRUE);

  if (!Exec(port, "AT&F", 3000, 2)) return FailCommand("AT&F");

  // The modem answers the rate command at the old rate and switches after.
  char rate_command[32];
  std::snprintf(rate_command, sizeof rate_command, "AT+IPR=%lu",
                static_cast<unsigned long>(m_nRate));
  if (!Exec(port, rate_command, 1000, 2)) return FailCommand(rate_command);
  port.Close();
  m_ops.Pause(kAfterRateCommand);
  port.m_nBaudRate = m_nRate;
  if (!port.Open()) return FailOpen(port);

  if (!Exec(port, "ATE0", 1000, 2)) return FailCommand("ATE0");
  if (!Exec(port, "AT&D0", 1000, 2)) return FailCommand("AT&D0");

  if (!Query(port, "AT&S0", line)) return FailCommand("AT&S0");
  const bool dsr_confirmed = std::strcmp(line, "OK") == 0;

  const bool s0_set = Exec(port, "ATS0=1", 5000, 1);
  if (!s0_set) {
    // Unconfirmed: clear the line, end whatever the modem is half-way
    // through with a lone CR, and give it time before reading S0 back.
    port.Purge(TRUE, TRUE);
    m_ops.Pause(kRecoveryPause);
    port.SendCommand("", 1000);
    m_ops.Pause(kAfterRecovery);
  }

  if (!Query(port, "ATS0?", line)) return FailCommand("ATS0?");
  if (!ReadsAsOne(line)) {
    // The step that failed: the setting, when the modem refused it, else
    // the read-back that did not show it.
    m_result.failed_command = s0_set ? "ATS0?" : "ATS0=1";
    return Fail(Failure::kNoSim, velmo::config::kNoSim);
  }
  ReadRestOfAnswer(port);

  m_ops.Pause(kBeforeStore);
  port.Purge(TRUE, TRUE);
  if (!Exec(port, "AT&W", 4000, 2)) return FailCommand("AT&W");

  if (!dsr_confirmed) m_result.advisory_code = RateCode(m_nRate);
  return true;
}

}  // namespace

namespace velmo::config {

ProbeResult ProbeModem(CComPort& port, IConfigProgress* progress) {
  ProbeResult result;
  ISerialOps& ops = port.Ops();
  CStepLog log(ops, progress, result.steps);
  const std::uint64_t start = ops.NowMs();
  // What is asked of the modem once found is bounded from the walk's start,
  // as a run is; a walk that finds nothing leaves the connection unbounded.
  const bool bounded_here = port.RunDeadline() == CComPort::kNoDeadline;
  if (bounded_here) port.SetRunDeadline(ops.NowMs() + kRunLimitMs);
  for (const DWORD* rate = kProbeRates; *rate != 0; ++rate) {
    port.m_nBaudRate = *rate;
    if (progress) progress->OnProbeRate(*rate);
    if (!port.Open()) {
      // A server that cannot set this rate may set the next: the walk goes
      // on. A local driver's refusal ends it, as it always has.
      if (ops.OnlyRateRefused()) {
        result.skipped_rates.push_back(*rate);
        continue;
      }
      result.open_failed = true;
      result.message = port.m_strError;
      result.system_error = port.m_nSystemError;
      if (bounded_here) port.SetRunDeadline(CComPort::kNoDeadline);
      result.duration_ms = ops.NowMs() - start;
      return result;
    }
    for (int attempt = 0; attempt < 2; ++attempt) {
      log.Begin("AT", *rate, false);
      if (log.End(port, port.ExecCommand("AT", kProbeTimeout, 1) != FALSE)) {
        result.found_rate = *rate;
        result.duration_ms = ops.NowMs() - start;
        return result;
      }
    }
    port.Close();
    ops.Pause(kAfterProbeClose);
  }
  result.message = kNoModem;
  if (bounded_here) port.SetRunDeadline(CComPort::kNoDeadline);
  result.duration_ms = ops.NowMs() - start;
  return result;
}

RunResult ConfigureModem(BYTE nPort, DWORD nRate, ISerialOps& ops,
                         IConfigProgress* progress, const RunEnd& on_end) {
  return CRun(nPort, nRate, ops, progress).Execute(on_end);
}

RunResult ConfigureFoundModem(CComPort& port, const ProbeResult& probe, DWORD nRate,
                              IConfigProgress* progress, const RunEnd& on_end) {
  return CRun(port.m_nPort, nRate, port.Ops(), progress).ExecuteFound(port, probe, on_end);
}

void ShowRunResult(const RunResult& result, IConfigUi& ui) {
  switch (result.outcome) {
    case Outcome::kConfiguredWithAdvisory:
      ui.ShowAdvisory(FormatAdvisory(result.advisory_code));
      [[fallthrough]];
    case Outcome::kConfigured:
      ui.ShowSuccess(result.message);
      return;
    case Outcome::kFailed:
    case Outcome::kBadSelection:
      ui.ShowError(result.message);
      return;
  }
}

}  // namespace velmo::config

namespace {

// The selections, read and checked as the run does before it opens
// anything; a bad one is shown and is the result.
bool SelectionsValid(IConfigUi& ui, IConfigProgress* progress, BYTE* nPort, DWORD* nRate,
                     RunResult* bad) {
  *nPort = PortFromSelection(ui.GetPortSelection());
  *nRate = RateFromSelection(ui.GetRateSelection());
  if (*nPort != 0 && *nRate != 0) return true;
  bad->outcome = Outcome::kBadSelection;
  bad->failure = *nPort == 0 ? Failure::kBadPort : Failure::kBadRate;
  bad->message = *nPort == 0 ? velmo::config::kBadPort : velmo::config::kBadRate;
  bad->target_rate = *nRate;
  if (progress) progress->OnRunEnded(*bad);
  ShowRunResult(*bad, ui);
  return false;
}

// The end of a run with a front end: the cursor off, the boxes, then the
// caller's own end.
RunEnd WithBoxes(IConfigUi& ui, IConfigProgress* progress, const RunEnd& on_end) {
  return [&ui, progress, on_end](const RunResult& result, CComPort& port) {
    ui.DoWaitCursor(-1);
    if (progress) progress->OnRunEnded(result);
    ShowRunResult(result, ui);
    if (on_end) on_end(result, port);
  };
}

}  // namespace

RunResult RunModemConfiguration(IConfigUi& ui, ISerialOps& ops,
                                IConfigProgress* progress,
                                const RunEnd& on_end) {
  BYTE nPort = 0;
  DWORD nRate = 0;
  RunResult bad;
  if (!SelectionsValid(ui, progress, &nPort, &nRate, &bad)) return bad;
  ui.DoWaitCursor(1);
  return ConfigureModem(nPort, nRate, ops, progress, WithBoxes(ui, progress, on_end));
}

RunResult RunModemConfigurationOn(IConfigUi& ui, CComPort& port, const ProbeResult& probe,
                                  IConfigProgress* progress, const RunEnd& on_end) {
  BYTE nPort = 0;
  DWORD nRate = 0;
  RunResult bad;
  if (!SelectionsValid(ui, progress, &nPort, &nRate, &bad)) return bad;
  ui.DoWaitCursor(1);
  return ConfigureFoundModem(port, probe, nRate, progress, WithBoxes(ui, progress, on_end));
}
