#include "workbench/modem_groups.h"

#include <algorithm>
#include <mutex>

#include "ports/port_list.h"
#include "workbench/watch_book.h"

namespace velmo::workbench {

PortIdentity IdentityOf(const Candidate& c, const std::string& imei) {
  return PortIdentity{c.device, WatchBook::Identity(imei)};
}

bool SameModem(const PortIdentity& a, const PortIdentity& b) {
  if (!a.imei.empty() && !b.imei.empty()) return a.imei == b.imei;
  return !a.device.empty() && a.device == b.device;
}

bool CommandPortBefore(const Candidate& a, const Candidate& b) {
  if (a.at_rank != b.at_rank) return a.at_rank < b.at_rank;
  // An unknown interface (-1) after every known one.
  const unsigned ia = static_cast<unsigned>(a.interface);
  const unsigned ib = static_cast<unsigned>(b.interface);
  if (ia != ib) return ia < ib;
  return ports::NaturalLess(a.label, b.label);
}

namespace {

// A modem has a handful of ports: an insertion sort, stable, and small in
// the Windows console.
void SortGroup(const std::vector<Candidate>& candidates, std::vector<std::size_t>* group) {
  std::vector<std::size_t>& g = *group;
  for (std::size_t i = 1; i < g.size(); ++i)
    for (std::size_t j = i; j > 0 && CommandPortBefore(candidates[g[j]], candidates[g[j - 1]]); --j)
      std::swap(g[j], g[j - 1]);
}

}  // namespace

std::vector<std::vector<std::size_t>> GroupPorts(const std::vector<Candidate>& candidates,
                                                 const std::vector<std::string>& imeis) {
  std::vector<PortIdentity> who;
  for (std::size_t i = 0; i < candidates.size(); ++i)
    who.push_back(IdentityOf(candidates[i], i < imeis.size() ? imeis[i] : std::string()));
  // Ports with an IMEI first, so that one without joins the modem its
  // device's IMEI names rather than making a modem of its own first.
  std::vector<std::size_t> order;
  for (const bool with_imei : {true, false})
    for (std::size_t i = 0; i < candidates.size(); ++i)
      if (who[i].imei.empty() != with_imei) order.push_back(i);
  std::vector<std::vector<std::size_t>> groups;
  for (std::size_t i : order) {
    std::vector<std::size_t>* home = nullptr;
    for (std::vector<std::size_t>& g : groups) {
      bool same = false, differs = false;
      for (std::size_t m : g) {
        same = same || SameModem(who[m], who[i]);
        differs = differs || (!who[m].imei.empty() && !who[i].imei.empty() &&
                              who[m].imei != who[i].imei);
      }
      if (same && !differs) {
        home = &g;
        break;
      }
    }
    if (home)
      home->push_back(i);
    else
      groups.push_back({i});
  }
  // In the order of their first candidate: the group holding each
  // candidate, as the candidates come.
  std::vector<std::vector<std::size_t>> ordered;
  for (std::size_t i = 0; i < candidates.size(); ++i)
    for (std::vector<std::size_t>& g : groups)
      if (!g.empty() && std::find(g.begin(), g.end(), i) != g.end()) {
        SortGroup(candidates, &g);
        ordered.push_back(std::move(g));
        g.clear();
      }
  return ordered;
}

std::vector<std::vector<std::size_t>> DeviceGroups(const std::vector<Candidate>& candidates) {
  std::vector<std::vector<std::size_t>> groups;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    std::vector<std::size_t>* home = nullptr;
    if (!candidates[i].device.empty())
      for (std::vector<std::size_t>& g : groups)
        if (candidates[g.front()].device == candidates[i].device) home = &g;
    if (home)
      home->push_back(i);
    else
      groups.push_back({i});
  }
  for (std::vector<std::size_t>& g : groups) SortGroup(candidates, &g);
  return groups;
}

bool ModemClaims::Claim(const std::string& port, const PortIdentity& who, std::string* holder) {
  std::lock_guard<Mutex> hold(mutex_);
  for (const Held& h : held_) {
    if (h.port != port && SameModem(h.who, who)) {
      if (holder) *holder = h.port;
      return false;
    }
  }
  held_.push_back(Held{port, who});
  return true;
}

}  // namespace velmo::workbench
