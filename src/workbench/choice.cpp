#include "workbench/choice.h"

#include <utility>

#include "workbench/connection.h"
#include "workbench/identify_step.h"
#include "workbench/modem_groups.h"
#include "workbench/probe_walk.h"
#include "workbench/threads.h"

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

namespace {

// Where more than one port answered: the IMEI on each, all at once, on
// the connections the walks left open (a query, nothing written).
void ReadImeis(const std::vector<PortProbe*>& found) {
  if (found.size() < 2) return;
  std::vector<Thread> threads;
  for (PortProbe* p : found)
    threads.emplace_back([p] { p->imei = ReadModemImei(p->connection->connection->Port(), nullptr); });
  for (Thread& t : threads) t.join();
}

// The modems behind the ports that answered, and how many ports the first
// one has (its silent ports on its USB device too).
void GroupFound(PortChoice* choice) {
  std::vector<Candidate> candidates;
  std::vector<std::string> imeis;
  for (const PortProbe* p : choice->found) {
    candidates.push_back(p->candidate);
    imeis.push_back(p->imei);
  }
  for (const std::vector<std::size_t>& group : GroupPorts(candidates, imeis)) {
    std::vector<PortProbe*> modem;
    for (std::size_t i : group) modem.push_back(choice->found[i]);
    choice->modems.push_back(modem);
  }
  if (choice->modems.size() != 1) return;
  const std::vector<PortProbe*>& modem = choice->modems.front();
  const std::string& device = modem.front()->candidate.device;
  choice->chosen_ports = modem.size();
  if (device.empty()) return;
  for (const PortProbe& p : choice->probes)
    if (p.result.found_rate == 0 && p.candidate.device == device) ++choice->chosen_ports;
}

}  // namespace

PortChoice ChooseAmong(EngineParts& engine, std::vector<Candidate> candidates,
                       EngineEvents& events) {
  PortChoice choice;
  choice.probes = WalkEvery(engine, std::move(candidates), events);
  choice.shortfall.of = choice.probes.size();
  for (PortProbe& p : choice.probes) {
    if (p.result.found_rate != 0) choice.found.push_back(&p);
    choice.shortfall.Count(p.result.open_failed, p.result.system_error);
  }
  if (!engine.cancel.Cancelled()) ReadImeis(choice.found);
  GroupFound(&choice);
  choice.cancelled = engine.cancel.Cancelled();
  choice.verdict = VerdictOf(choice.modems.size(), choice.shortfall);
  return choice;
}

}  // namespace velmo::workbench
