#include "workbench/presence.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace velmo::workbench {

namespace {

bool HeldByOthers(const ports::SerialPortInfo& port) {
  // The kernel's console counts as held: it may carry a login.
  if (port.console) return true;
  if (!port.busy) return false;
#ifdef _WIN32
  return true;
#else
  // Our own turns hold the ports they are on: that is not busy.
  for (const ports::PortHolder& h : port.holders)
    if (h.pid != static_cast<int>(::getpid())) return true;
  return port.holders.empty();
#endif
}

}  // namespace

PortPresence::PortPresence(const Settings& settings, Environment& env)
    : settings_(settings), env_(env) {
  for (const serial::PortName& name : settings.devices) devices_.emplace(name.Canonical(), name);
  if (devices_.empty()) env_.WatchPortEvents();
}

std::set<std::string> PortPresence::Present(
    std::uint64_t now_ms, const std::function<bool(const std::string&)>& running) {
  std::set<std::string> present;
  if (!devices_.empty()) {
    for (const auto& device : devices_) {
      const serial::PortKind* kind = serial::FindPortKind(device.second.Kind());
      const bool network = kind != nullptr && kind->present != nullptr;
      if ((network && running(device.first)) || env_.Exists(device.second))
        present.insert(device.first);
    }
    return present;
  }
  RefreshList(now_ms);
  for (const auto& listed : listed_)
    if (!HeldByOthers(listed.second.first)) present.insert(listed.first);
  return present;
}

Candidate PortPresence::CandidateFor(const std::string& canonical) {
  auto device = devices_.find(canonical);
  if (device != devices_.end())
    return DescribedCandidate(device->second, env_.ListPorts(ports::PortHolders::kSkip));
  auto listed = listed_.find(canonical);
  if (listed != listed_.end()) return listed->second.second;
  Candidate gone;
  gone.label = canonical;
  return gone;
}

void PortPresence::Wait(int timeout_ms, const CancelToken& cancel) {
  if (env_.Wait(timeout_ms, cancel.Fd())) relist_ = true;
}

void PortPresence::RefreshList(std::uint64_t now_ms) {
  if (!relist_ && now_ms - listed_at_ < kRelistMs) return;
  listed_.clear();
  const serial::PortName only =
      settings_.port_number != 0 ? serial::PortName::ComPort(settings_.port_number) : serial::PortName();
  for (const ports::SerialPortInfo& port : env_.ListPorts(ports::PortHolders::kFind)) {
    Candidate c;
    if (!CandidateFromListed(port, &c)) continue;
    if (only.Valid() && c.name != only) continue;
    listed_[c.name.Canonical()] = {port, c};
  }
  relist_ = false;
  listed_at_ = now_ms;
}

}  // namespace velmo::workbench
