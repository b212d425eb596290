#include "workbench/candidates.h"

#include <set>

#include "ports/port_list_format.h"
#include "serial/serial_ops_factory.h"
#include "workbench/environment.h"

namespace velmo::workbench {

namespace {

// Each network name's lookup, for comparing servers; a name that takes
// longer fails its own connect later, with the reason.
constexpr std::uint32_t kServerLookupMs = 2000;

std::string Adapter(const ports::SerialPortInfo& port) {
  std::string text;
  if (!port.vendor_id.empty()) text = port.vendor_id + ":" + port.product_id;
  if (!port.serial_number.empty()) text += (text.empty() ? "" : " ") + port.serial_number;
  return text;
}

void DescribeDevice(const ports::SerialPortInfo& port, Candidate* c) {
  c->device = port.usb_location;
  c->interface = port.usb_interface;
  c->at_rank = port.at_port == ports::SerialPortInfo::AtPort::kPrimary     ? 0
               : port.at_port == ports::SerialPortInfo::AtPort::kSecondary ? 1
                                                                           : 2;
}

bool ListedName(const ports::SerialPortInfo& port, serial::PortName* name) {
  std::string error;
  return serial::ParsePortName(port.name, name, &error);
}

}  // namespace

bool CandidateFromListed(const ports::SerialPortInfo& port, Candidate* out) {
  Candidate c;
  if (!ListedName(port, &c.name)) return false;
  c.label = c.name.Display();
  c.description = ports::PortDescription(port);
  c.adapter = Adapter(port);
  DescribeDevice(port, &c);
  *out = c;
  return true;
}

Candidate DescribedCandidate(const serial::PortName& name, const std::vector<ports::SerialPortInfo>& listed) {
  Candidate c;
  c.name = name;
  c.label = name.Display();
  for (const ports::SerialPortInfo& port : listed) {
    serial::PortName listed_name;
    // By the device, or by one of the names udev made for it.
    bool same = ListedName(port, &listed_name) && listed_name == name;
    for (const std::string& stable : port.stable_names) same = same || stable == name.Given();
    if (same) {
      c.description = ports::PortDescription(port);
      c.adapter = Adapter(port);
      DescribeDevice(port, &c);
    }
  }
  return c;
}

std::vector<Candidate> FindCandidates(
    const CandidateRule& rule, Environment& env,
    const std::function<void(const ports::SerialPortInfo&)>& left_out) {
  // Named candidates are probed whoever holds them (the open says so):
  // the list only describes them.
  const std::vector<ports::SerialPortInfo> listed =
      env.ListPorts(rule.devices.empty() ? ports::PortHolders::kFind : ports::PortHolders::kSkip);
  std::vector<Candidate> out;
  if (!rule.devices.empty()) {
    // The same device named twice is probed once: a second walk would
    // only find it locked by the first (a set, for ten thousand names). A
    // network server under several names (a host name, its address, the
    // address in another form) is one port too: what the names resolve to
    // tells, each looked up once when more than one network port is named;
    // a name that does not resolve shares nothing and fails in its own turn.
    std::size_t network = 0;
    for (const serial::PortName& device : rule.devices)
      if (!serial::PortName::SchemeOf(device.Given()).empty()) ++network;
    std::set<std::string> seen_names;
    std::set<std::string> seen_addresses;
    for (const serial::PortName& device : rule.devices) {
      if (!seen_names.insert(device.Canonical()).second) continue;
      if (network > 1 && !serial::PortName::SchemeOf(device.Given()).empty()) {
        const std::vector<std::string> addresses =
            serial::ServerAddresses(device, kServerLookupMs);
        bool shared = false;
        for (const std::string& address : addresses)
          shared = shared || seen_addresses.count(address) != 0;
        if (shared) continue;
        seen_addresses.insert(addresses.begin(), addresses.end());
      }
      out.push_back(DescribedCandidate(device, listed));
    }
    return out;
  }
  const serial::PortName only = rule.port_number != 0 ? serial::PortName::ComPort(rule.port_number) : serial::PortName();
  for (const ports::SerialPortInfo& port : listed) {
    Candidate c;
    if (!CandidateFromListed(port, &c)) continue;
    if (only.Valid() && c.name != only) continue;
    // The kernel's console may carry a login: never probed unless named.
    if (port.busy || port.console) {
      if (left_out) left_out(port);
      continue;
    }
    out.push_back(c);
  }
  return out;
}

}  // namespace velmo::workbench
