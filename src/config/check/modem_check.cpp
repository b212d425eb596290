#include "config/check/modem_check.h"

#include "config/check/answer_lines.h"
#include "config/modem_config.h"

namespace velmo::config::check {

namespace {

// How one attempt's answer came.
enum class Answer {
  kComplete,    // ended with its final result code
  kNone,        // no line of an answer at all, within the query's time-out
  kUnfinished,  // started, but did not end within its bound
};

// Reads the lines of one answer. Unsolicited lines before it are kept but
// do not start it; each line until it starts has the query's time-out, all
// of them together one read's budget. Once it has started, the rest up to
// the final result code has kRestOfAnswerMs, however long the silences in
// it.
Answer ReadAnswer(CComPort& port, DWORD timeout_ms, std::size_t max_lines,
                  Lines& lines) {
  ISerialOps& ops = port.Ops();
  const std::uint64_t start_by =
      ops.NowMs() + CComPort::AttemptBudgetMs(timeout_ms, port.m_nBaudRate);
  std::uint64_t rest_by = 0;  // 0 until the answer has started
  std::string line;
  while (lines.size() < max_lines) {
    bool read = false;
    if (rest_by == 0) {
      read = ReadAnswerLine(port, timeout_ms, start_by, line);
    } else {
      const std::uint64_t now = ops.NowMs();
      if (now < rest_by)
        read = ReadAnswerLine(port, static_cast<DWORD>(rest_by - now), rest_by, line);
    }
    if (!read) break;
    lines.push_back(line);
    if (FinalCodeOf(lines.back()) != FinalCode::kNone) return Answer::kComplete;
    if (rest_by == 0 && !IsUnsolicited(lines.back()))
      rest_by = ops.NowMs() + kRestOfAnswerMs;
  }
  return rest_by == 0 ? Answer::kNone : Answer::kUnfinished;
}

}  // namespace

void BoundLook(CComPort& port) {
  if (port.RunDeadline() == CComPort::kNoDeadline)
    port.SetRunDeadline(port.Ops().NowMs() + kRunLimitMs);
}

Lines QueryAnswer(CComPort& port, const char* command, DWORD timeout_ms,
                  std::size_t max_lines,
                  const std::function<bool(const Lines&)>& readable,
                  IConfigProgress* progress) {
  BoundLook(port);
  Lines lines;
  for (DWORD attempt = 0; attempt < kAttempts; ++attempt) {
    // Past the bound nothing more is asked: no answer could be waited for.
    if (port.Ops().NowMs() >= port.RunDeadline()) return lines;
    if (progress) progress->OnStep(command);
    lines.clear();
    if (!port.SendCommand(command, CComPort::kExecWriteTimeoutMs)) continue;
    if (ReadAnswer(port, timeout_ms, max_lines, lines) == Answer::kUnfinished) {
      // What is still coming cannot be told apart from the answers to later
      // queries: this one and all of them stay unknown, and the connection
      // is asked nothing more.
      port.SetRunDeadline(port.Ops().NowMs());
      return {};
    }
    // An error code is the modem's answer; asking again changes nothing.
    if (IsErrorCode(FinalOf(lines)) || readable(lines)) return lines;
  }
  return lines;
}

CheckResult CheckModem(CComPort& port, IConfigProgress* progress) {
  CheckResult r;
  bool any_answered = false;  // some query was read: the modem does answer

  struct Identity {
    const char* command;
    const char* name;
    std::string CheckResult::*field;
  };
  static const Identity kIdentity[] = {
      {"AT+CGMI", "GMI", &CheckResult::manufacturer},
      {"AT+CGMM", "GMM", &CheckResult::model},
      {"AT+CGMR", "GMR", &CheckResult::revision},
  };
  for (const Identity& q : kIdentity) {
    const Lines answer = QueryAnswer(
        port, q.command, kIdentityTimeoutMs, kMaxLines,
        [&q](const Lines& l) { return !ReadIdentity(l, q.command, q.name).empty(); },
        progress);
    r.*q.field = ReadIdentity(answer, q.command, q.name);
    any_answered = any_answered || !(r.*q.field).empty();
  }

  const Lines imei = QueryAnswer(
      port, "AT+CGSN", kIdentityTimeoutMs, kMaxLines,
      [](const Lines& l) { return !ReadImei(l).digits.empty(); }, progress);
  const ImeiReading imei_reading = ReadImei(imei);
  r.imei = imei_reading.digits;
  r.imei_valid = imei_reading.valid;
  any_answered = any_answered || !r.imei.empty();

  const Lines sim = QueryAnswer(
      port, "AT+CPIN?", kSimTimeoutMs, kMaxLines,
      [](const Lines& l) { return ReadSim(l).state != SimState::kUnknown; },
      progress);
  const SimReading sim_reading = ReadSim(sim);
  r.sim = sim_reading.state;
  r.sim_lock = sim_reading.lock;

  const Lines signal = QueryAnswer(
      port, "AT+CSQ", kSignalTimeoutMs, kMaxLines,
      [](const Lines& l) { return ReadSignal(l).read; }, progress);
  const SignalReading signal_reading = ReadSignal(signal);
  if (signal_reading.read) {
    any_answered = true;
    r.rssi = static_cast<int>(signal_reading.rssi);
    r.signal = QualityOf(signal_reading.rssi);
    if (signal_reading.rssi <= 31) r.signal_dbm = SignalDbm(signal_reading.rssi);
  }

  const Lines creg = QueryAnswer(
      port, "AT+CREG?", kRegistrationTimeoutMs, kMaxLines,
      [](const Lines& l) { return ReadRegistration(l).stat >= 0; }, progress);
  const RegistrationReading reg = ReadRegistration(creg);
  r.registration = reg.registration;
  r.creg_stat = reg.stat;
  any_answered = any_answered || reg.stat >= 0;

  // Without extended error reporting a modem answers AT+CPIN? with a plain
  // ERROR when it has no card. A modem that answers ERROR to everything
  // tells nothing, so only a modem that answered something else is read so.
  if (r.sim == SimState::kUnknown && sim_reading.plain_error && any_answered) {
    r.sim = SimState::kNotInserted;
    r.sim_from_plain_error = true;
  }

  Judge(r);
  return r;
}

void Judge(CheckResult& r) {
  std::vector<std::string> obstacles;
  Verdict first = Verdict::kReady;
  auto obstacle = [&](Verdict v, const std::string& text) {
    if (obstacles.empty()) first = v;
    obstacles.push_back(text);
  };

  switch (r.sim) {
    case SimState::kPinWanted:
      obstacle(Verdict::kSimLocked, "the SIM card wants its PIN");
      break;
    case SimState::kPukWanted:
      obstacle(Verdict::kSimLocked, "the SIM card wants its PUK");
      break;
    case SimState::kOtherLock:
      obstacle(Verdict::kSimLocked,
               "the SIM card is locked (" + r.sim_lock + ")");
      break;
    case SimState::kNotInserted:
      obstacle(Verdict::kNoSim, "no SIM card");
      break;
    case SimState::kFailure:
      obstacle(Verdict::kNoSim, "the SIM card fails");
      break;
    case SimState::kReady:
    case SimState::kUnknown:
      break;
  }
  switch (r.registration) {
    case Registration::kNotRegistered:
      obstacle(Verdict::kNoNetwork, "not registered with a network");
      break;
    case Registration::kSearching:
      obstacle(Verdict::kNoNetwork, "still searching for a network");
      break;
    case Registration::kDenied:
      obstacle(Verdict::kNoNetwork, "the network denied registration");
      break;
    case Registration::kHome:
    case Registration::kRoaming:
    case Registration::kUnknown:
      break;
  }
  if (r.signal == SignalQuality::kNone)
    obstacle(Verdict::kWeakSignal, "no signal");
  else if (r.signal == SignalQuality::kWeak)
    obstacle(Verdict::kWeakSignal,
             "weak signal (" + std::to_string(r.signal_dbm) + " dBm)");

  if (!obstacles.empty()) {
    r.verdict = first;
    r.verdict_text = "not ready to be called: ";
    for (std::size_t i = 0; i < obstacles.size(); ++i)
      r.verdict_text += (i ? "; " : "") + obstacles[i];
  } else if (r.registration == Registration::kHome ||
             r.registration == Registration::kRoaming) {
    r.verdict = Verdict::kReady;
    r.verdict_text = "ready to be called";
  } else {
    r.verdict = Verdict::kUnknown;
    r.verdict_text =
        "cannot tell whether the modem can be called: its network "
        "registration is unknown";
  }
}

SettingsResult InspectSettings(CComPort& port, IConfigProgress* progress) {
  SettingsResult s;
  s.rate = ReadRate(QueryAnswer(
      port, "AT+IPR?", kSettingTimeoutMs, kMaxLines,
      [](const Lines& l) { return ReadRate(l) >= 0; }, progress));
  s.s0 = ReadS0(QueryAnswer(
      port, "ATS0?", kSettingTimeoutMs, kMaxLines,
      [](const Lines& l) { return ReadS0(l) >= 0; }, progress));
  const Lines profile = QueryAnswer(
      port, "AT&V", kProfileTimeoutMs, kMaxProfileLines,
      [](const Lines& l) { return FinalOf(l) == FinalCode::kOk; }, progress);
  if (FinalOf(profile) == FinalCode::kOk) {
    s.profile_answered = true;
    s.profile_lines = InformationLines(profile, "AT&V");
  }
  return s;
}

}  // namespace velmo::config::check
