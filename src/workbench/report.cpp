#include "workbench/report.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>

#include "serial/safe_file.h"
#endif

#include <nlohmann/json.hpp>

#include "config/check/check_format.h"
#include "config/verify/verify_format.h"
#include "velmo_version.h"

namespace velmo::workbench {

using nlohmann::json;
using config::Outcome;

// There is no default label, so a compiler can warn when an outcome is added without a name here.
// A bad selection is reported as "failed" too.
const char* OutcomeName(Outcome outcome) {
  switch (outcome) {
    case Outcome::kConfigured: return "configured";
    case Outcome::kConfiguredWithAdvisory: return "configured_with_advisory";
    case Outcome::kFailed:
    case Outcome::kBadSelection: break;
  }
  return "failed";
}

// Uses the reentrant conversions, as turns on several threads may build records at once. 86400
// gives "1970-01-02T00:00:00Z": 20 characters, well within the buffer.
std::string IsoTimeUtc(long long t) {
  const std::time_t time = static_cast<std::time_t>(t);
  std::tm tm{};
#ifdef _WIN32
  gmtime_s(&tm, &time);
#else
  gmtime_r(&time, &tm);
#endif
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

namespace {

// For fields where 0 stands for "not known". Fields in which 0 is a real reading test for a
// negative value instead.
json NullIfZero(unsigned long long value) {
  return value == 0 ? json(nullptr) : json(value);
}

json NullIfEmpty(const std::string& text) {
  return text.empty() ? json(nullptr) : json(text);
}

json CheckJson(const config::check::CheckResult& c) {
  json j;
  j["manufacturer"] = NullIfEmpty(c.manufacturer);
  j["model"] = NullIfEmpty(c.model);
  j["revision"] = NullIfEmpty(c.revision);
  j["imei"] = NullIfEmpty(c.imei);
  j["imei_valid"] = c.imei.empty() ? json(nullptr) : json(c.imei_valid);
  j["sim"] = config::check::SimText(c.sim);
  j["rssi"] = c.rssi < 0 ? json(nullptr) : json(c.rssi);
  j["signal_dbm"] = c.rssi >= 0 && c.rssi <= 31 ? json(c.signal_dbm) : json(nullptr);
  j["signal"] = config::check::SignalText(c.signal);
  j["registration"] = config::check::RegistrationText(c.registration);
  j["verdict"] = config::check::ShortVerdict(c);
  j["verdict_text"] = c.verdict_text;
  return j;
}

// The card step and the check's reading of the card: the state before and
// after as AT+CPIN? says it, whether a PIN was entered, the request, the
// attempts left, the card's and the subscriber's numbers.
json SimJson(const config::sim::CardResult* card, const config::sim::CardReading* reading) {
  json j;
  j["state_before"] = card ? NullIfEmpty(card->state_before) : json(nullptr);
  j["state_after"] = card ? NullIfEmpty(card->state_after) : json(nullptr);
  j["pin_entered"] = card ? card->pin_entered : false;
  config::sim::PinRequest request = card ? card->pin_request : config::sim::PinRequest::kUnknown;
  if (reading && reading->pin_request != config::sim::PinRequest::kUnknown)
    request = reading->pin_request;
  j["pin_request"] = request == config::sim::PinRequest::kOn    ? json("on")
                     : request == config::sim::PinRequest::kOff ? json("off")
                                                                : json(nullptr);
  j["attempts_left"] = card && card->attempts_left >= 0 ? json(card->attempts_left) : json(nullptr);
  std::string iccid = reading ? reading->iccid : std::string();
  if (iccid.empty() && card) iccid = card->iccid;
  j["iccid"] = NullIfEmpty(iccid);
  j["imsi"] = reading ? NullIfEmpty(reading->imsi) : json(nullptr);
  j["number"] = reading && reading->number.read ? NullIfEmpty(reading->number.number) : json(nullptr);
  return j;
}

// The method, how the modem came back, each setting with what was expected
// and what was read (null: not known), the verdict and how long it took.
json VerifyJson(const config::verify::VerifyResult& v) {
  json j;
  j["method"] = config::verify::MethodName(v.method);
  j["reload"] = {{"command", v.reload_command}, {"answer", NullIfEmpty(v.reload_answer)}};
  j["back_sign"] = NullIfEmpty(v.back_sign);
  j["back_after_ms"] = v.back_sign.empty() ? json(nullptr) : json(v.back_after_ms);
  j["came_back_rate"] = NullIfZero(v.came_back_rate);
  json settings = json::array();
  for (const config::verify::SettingCheck& s : v.settings)
    settings.push_back({{"name", s.setting == config::verify::Setting::kAdded
                                     ? s.name
                                     : config::verify::SettingKey(s.setting)},
                        {"command", s.source},
                        {"expected", s.expected},
                        {"read", NullIfEmpty(s.read)},
                        {"reading", config::verify::ReadingName(s.reading)}});
  j["settings"] = std::move(settings);
  j["verdict"] = config::verify::VerdictName(v.verdict);
  j["duration_ms"] = v.duration_ms;
  return j;
}

json PlanJson(const config::profile::Plan& plan) {
  json list = json::array();
  for (const config::profile::PlanEntry& e : plan.entries)
    list.push_back({{"setting", e.setting}, {"current", e.current}, {"wanted", e.wanted}});
  return list;
}

json StepsJson(const std::vector<config::StepRecord>& steps) {
  json out = json::array();
  for (const config::StepRecord& s : steps)
    out.push_back({{"command", s.command}, {"answer", s.answer}, {"ok", s.ok},
                   {"ms", s.ms}, {"rate", s.rate}});
  return out;
}

json SettingsJson(const config::check::SettingsResult& s) {
  json j;
  j["rate"] = s.rate < 0 ? json(nullptr) : json(s.rate);
  j["s0"] = s.s0 < 0 ? json(nullptr) : json(s.s0);
  j["profile"] = s.profile_answered ? json(s.profile_lines) : json(nullptr);
  return j;
}

json OpenFailureJson(serial::OpenFailureCategory category) {
  const char* name = serial::OpenFailureCategoryName(category);
  return name ? json(name) : json(nullptr);
}

// Bytes that are not UTF-8 (a modem's noise in an answer) are replaced,
// never a reason to lose the record.
std::string Line(const json& j) {
  // An indent of -1 keeps the object on one line, and line breaks inside strings come out escaped,
  // so the LF added here is the only one in the record.
  return j.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
}

}  // namespace

std::string InspectionLine(const InspectionEntry& e, long long now) {
  const config::ProbeResult& p = *e.probe;
  const bool found = p.found_rate != 0 && e.check && e.settings;
  json j;
  j["schema"] = kJsonSchema;
  j["time"] = IsoTimeUtc(now);
  j["tool_version"] = std::string(VELMO_VERSION_DISPLAY);
  j["device"] = e.device;
  j["adapter"] = NullIfEmpty(e.adapter);
  j["rate"] = nullptr;  // nothing is set
  j["found_rate"] = NullIfZero(p.found_rate);
  j["outcome"] = found ? "inspected" : "failed";
  j["message"] = found ? json(nullptr) : json(p.message);
  j["advisory_code"] = nullptr;
  j["failed_command"] = !found && !p.open_failed ? json("AT") : json(nullptr);
  j["system_error"] = NullIfZero(p.system_error);
  j["open_failure"] = OpenFailureJson(e.open_failure);
  j["steps"] = StepsJson(p.steps);
  j["duration_ms"] = e.duration_ms;
  if (found) {
    j["check"] = CheckJson(*e.check);
    j["settings"] = SettingsJson(*e.settings);
  }
  return Line(j);
}

std::string ReportLine(const ReportEntry& e, long long now) {
  const config::RunResult& r = *e.result;
  json j;
  j["schema"] = kJsonSchema;
  j["time"] = IsoTimeUtc(now);
  j["tool_version"] = std::string(VELMO_VERSION_DISPLAY);
  j["device"] = e.device;
  j["adapter"] = NullIfEmpty(e.adapter);
  j["rate"] = NullIfZero(r.target_rate);
  j["found_rate"] = NullIfZero(r.found_rate);
  j["outcome"] = OutcomeName(r.outcome);
  j["message"] = r.message;
  j["advisory_code"] = r.advisory_code == 0 ? json(nullptr) : json(r.advisory_code);
  j["failed_command"] = NullIfEmpty(r.failed_command);
  j["system_error"] = NullIfZero(r.system_error);
  j["open_failure"] = OpenFailureJson(r.open_failure);
  j["steps"] = StepsJson(r.steps);
  j["duration_ms"] = r.duration_ms;
  if (e.check) j["check"] = CheckJson(*e.check);
  if (e.check && e.card_reading) {
    const std::string access = config::sim::AccessName(e.card_reading->network.act);
    j["check"]["access"] = NullIfEmpty(access);
    j["check"]["operator"] = NullIfEmpty(e.card_reading->network.name);
  }
  if (e.card || e.card_reading) j["sim"] = SimJson(e.card, e.card_reading);
  if (e.verify) j["verify"] = VerifyJson(*e.verify);
  if (e.plan) {
    j["changed"] = e.changed;
    j["plan"] = PlanJson(*e.plan);
  }
  j["explanation"] = e.explanation ? json(*e.explanation) : json(nullptr);
  // Bytes that are not UTF-8 (a modem's noise in an answer) are replaced,
  // never a reason to lose the record.
  return j.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
  return Line(j);
}

ReportFile::~ReportFile() {
  if (m_fd >= 0) ::close(m_fd);
}

bool ReportFile::Open(const std::string& path, std::string* error) {
#ifdef _WIN32
  m_fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_BINARY, 0644);
  if (m_fd < 0) {
    *error = path + ": " + std::strerror(errno);
    return false;
  }
#else
  // Only a regular file (or a new one), never a named pipe that would hold
  // the run before it starts, nor a link someone else planted.
  const serial::OpenedFile file =
      serial::OpenFile(path, serial::FileWant::kAppend);
  m_fd = file.fd;
  if (m_fd < 0) {
    *error = file.why;
    return false;
  }
#endif
  m_path = path;
  return true;
}

bool ReportFile::Append(const std::string& line, std::string* error) {
  std::lock_guard<Mutex> hold(m_mutex);
  if (m_fd < 0) {
    *error = "no report file";
    return false;
  }
  struct stat before {};
  const bool sized = ::fstat(m_fd, &before) == 0;
  const long long n = ::write(m_fd, line.data(), static_cast<unsigned>(line.size()));
  int saved = n < 0 ? errno : ENOSPC;
  if (n == static_cast<long long>(line.size())) {
#ifdef _WIN32
    return true;
#else
    // A line the disk may not hold after all is not written either.
    if (::fsync(m_fd) == 0) return true;
    saved = errno;
#endif
  }
  // Half a line would spoil the file for every reader: take it back.
  if (n > 0 && sized) {
#ifdef _WIN32
    ::_chsize(m_fd, static_cast<long>(before.st_size));
#else
    if (::ftruncate(m_fd, before.st_size) != 0) {
    }
#endif
  }
  *error = m_path + ": " + std::strerror(saved);
  return false;
}

#ifndef _WIN32
std::string PlanAnswerLine(const std::string& device, DWORD found_rate,
                           const config::profile::Plan& plan) {
  json j;
  j["schema"] = kJsonSchema;
  j["device"] = device;
  j["found_rate"] = NullIfZero(found_rate);
  j["changed"] = plan.changed;
  j["plan"] = PlanJson(plan);
  return j.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
}
#endif

}  // namespace velmo::workbench
