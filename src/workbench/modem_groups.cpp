/*
 * Decides which ports belong to one modem, and which of them comes first as its command port.
 * SameModem is the test that both GroupPorts, which sorts a whole list of candidates once IMEIs
 * are known, and ModemClaims, which answers one port at a time, rest on. DeviceGroups needs no
 * IMEI and goes by the USB device alone. Both groupings work on indices into the candidates, so
 * these must keep their order while the groups are in use.
 */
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
  // Two IMEIs settle it whatever the devices; with one missing, only a shared, non-empty device
  // counts, so two ports with neither are never one modem.
  if (!a.imei.empty() && !b.imei.empty()) return a.imei == b.imei;
  return !a.device.empty() && a.device == b.device;
}

bool CommandPortBefore(const Candidate& a, const Candidate& b) {
  if (a.at_rank != b.at_rank) return a.at_rank < b.at_rank;
  // An unknown interface (-1) after every known one.
  const unsigned ia = static_cast<unsigned>(a.interface);
  // The cast turns -1 into the largest unsigned value, so interface 2 comes before it.
  const unsigned ib = static_cast<unsigned>(b.interface);
  if (ia != ib) return ia < ib;
  return ports::NaturalLess(a.label, b.label);
}

namespace {

void SortGroup(const std::vector<Candidate>& candidates, std::vector<std::size_t>* group) {
  std::stable_sort(group->begin(), group->end(), [&](std::size_t x, std::size_t y) {
    return CommandPortBefore(candidates[x], candidates[y]);
  });
}

}  // namespace

std::vector<std::vector<std::size_t>> GroupPorts(const std::vector<Candidate>& candidates,
                                                 const std::vector<std::string>& imeis) {
  std::vector<PortIdentity> who;
  for (std::size_t i = 0; i < candidates.size(); ++i)
    who.push_back(IdentityOf(candidates[i], i < imeis.size() ? imeis[i] : std::string()));
  // Ports with an IMEI first, so that one without joins the modem its
  // device's IMEI names rather than making a modem of its own first.
  std::vector<std::size_t> order(candidates.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_partition(order.begin(), order.end(),
                        [&](std::size_t i) { return !who[i].imei.empty(); });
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
  for (std::vector<std::size_t>& g : groups) SortGroup(candidates, &g);
  // Taking IMEI ports first upset the order, and SortGroup may have moved a group's lowest index
  // from its front, hence the minimum: groups {1}, {2, 0} become {2, 0}, {1}.
  std::sort(groups.begin(), groups.end(),
            [](const std::vector<std::size_t>& a, const std::vector<std::size_t>& b) {
              return *std::min_element(a.begin(), a.end()) <
                     *std::min_element(b.begin(), b.end());
            });
  return groups;
}

std::vector<std::vector<std::size_t>> DeviceGroups(const std::vector<Candidate>& candidates) {
  std::vector<std::vector<std::size_t>> groups;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    std::vector<std::size_t>* home = nullptr;
    // An empty device matches nothing, so such a port stays alone; elsewhere the front speaks for
    // its group, as all members share one device.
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
  // Held over both search and entry, so two turns cannot claim one modem at once.
  std::lock_guard<Mutex> hold(mutex_);
  for (const Held& h : held_) {
    // A port's own earlier claim does not stand in its way.
    if (h.port != port && SameModem(h.who, who)) {
      if (holder) *holder = h.port;
      return false;
    }
  }
  held_.push_back(Held{port, who});
  return true;
}

}  // namespace velmo::workbench
