#include "workbench/choice.h"

#include <utility>

#include "workbench/probe_walk.h"

#ifndef _WIN32
#include <cerrno>
#endif

namespace velmo::workbench {

bool OutOfResources(DWORD system_error) {
#ifdef _WIN32
  // ERROR_TOO_MANY_OPEN_FILES, ERROR_NOT_ENOUGH_MEMORY, ERROR_OUTOFMEMORY,
  // ERROR_NO_SYSTEM_RESOURCES
  return system_error == 4 || system_error == 8 || system_error == 14 ||
         system_error == 1450;
#else
  return system_error == EMFILE || system_error == ENFILE || system_error == ENOMEM;
#endif
}

void Shortfall::Count(bool open_failed, DWORD error) {
  if (!open_failed || !OutOfResources(error)) return;
  if (count++ == 0) system_error = error;
}

ChoiceVerdict VerdictOf(std::size_t answering, const Shortfall& shortfall) {
  if (answering > 1) return ChoiceVerdict::kMany;
  // Another modem may be among the ports that could not be probed, so even
  // one that answers is not known to be the only one.
  if (shortfall.count != 0) return ChoiceVerdict::kIncomplete;
  return answering == 0 ? ChoiceVerdict::kNone : ChoiceVerdict::kOne;
}

PortChoice ChooseAmong(EngineParts& engine, std::vector<Candidate> candidates,
                       EngineEvents& events) {
  PortChoice choice;
  choice.probes = WalkEvery(engine, std::move(candidates), events);
  choice.shortfall.of = choice.probes.size();
  for (PortProbe& p : choice.probes) {
    if (p.result.found_rate != 0) choice.found.push_back(&p);
    choice.shortfall.Count(p.result.open_failed, p.result.system_error);
  }
  choice.cancelled = engine.cancel.Cancelled();
  choice.verdict = VerdictOf(choice.found.size(), choice.shortfall);
  return choice;
}

}  // namespace velmo::workbench
