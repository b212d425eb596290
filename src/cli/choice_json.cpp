/*
 * Writes the outcome of a port search that chose no port as one JSON object on one line, with a
 * row for each port probed.
 */
#include "cli/choice_json.h"

#include <nlohmann/json.hpp>

#include "velmo_version.h"
#include "workbench/report.h"

namespace velmo::cli {

using nlohmann::json;

namespace {

const char* OutcomeOf(workbench::ChoiceVerdict verdict) {
  switch (verdict) {
    case workbench::ChoiceVerdict::kMany: return "several_modems";
    case workbench::ChoiceVerdict::kIncomplete: return "incomplete";
    case workbench::ChoiceVerdict::kNone:
    // kOne has no name of its own here and falls to "no_modem", so call this for the other
    // verdicts.
    case workbench::ChoiceVerdict::kOne: break;
  }
  return "no_modem";
}

}  // namespace

std::string ChoiceJson(const workbench::PortChoice& choice, const std::string& message,
                       long long now) {
  json j;
  j["schema"] = workbench::kJsonSchema;
  j["time"] = workbench::IsoTimeUtc(now);
  j["tool_version"] = std::string(VELMO_VERSION_DISPLAY);
  j["outcome"] = OutcomeOf(choice.verdict);
  j["message"] = message;
  json ports = json::array();
  // A rate of 0 stands for "nothing found" and becomes null, so that a reader cannot take it for a
  // rate.
  for (const workbench::PortProbe& p : choice.probes)
    ports.push_back({{"device", p.candidate.name.Valid() ? p.candidate.name.Device()
                                                         : p.candidate.label},
                     {"found_rate", p.result.found_rate != 0 ? json(p.result.found_rate)
                                                             : json(nullptr)}});
  j["ports"] = std::move(ports);
  // The indent of -1 keeps the object on one line. With replace, bytes that are not UTF-8 become
  // U+FFFD, where the default handler would throw.
  return j.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
}

}  // namespace velmo::cli
