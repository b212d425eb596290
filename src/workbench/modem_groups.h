// Which ports are one modem. A USB modem shows several ttys (commands,
// data, GPS, diagnostics), two or three of which answer AT: configuring
// each would write one modem's profile several times at once. Ports are
// one modem when they are on one USB device, or when they answer with one
// IMEI whatever the bus; two IMEIs on one USB device (an adapter with
// several cables) are two modems. No I/O: each rule can be checked on
// plain candidates.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "workbench/candidates.h"
#include "workbench/threads.h"

namespace velmo::workbench {

// What tells a port's modem from another's.
struct PortIdentity {
  std::string device;  // Candidate::device; empty off USB
  std::string imei;    // a real IMEI (WatchBook::Identity) where read; else empty
};

PortIdentity IdentityOf(const Candidate& c, const std::string& imei = std::string());

// The two ports are one modem: one real IMEI, or one USB device where the
// IMEIs, if both are read, agree.
bool SameModem(const PortIdentity& a, const PortIdentity& b);

// The order a modem's ports are taken as its command port in: udev's
// primary AT port, its secondary one, then the others by interface number
// (unknown last), then by name.
bool CommandPortBefore(const Candidate& a, const Candidate& b);

// The candidates (with the IMEIs read on them, "" where none; imeis may be
// shorter than candidates) as modems: each group the indices of one
// modem's ports in CommandPortBefore order, its command port first;
// groups in the order of their first candidate. A port without an IMEI
// joins the first modem of its USB device.
std::vector<std::vector<std::size_t>> GroupPorts(const std::vector<Candidate>& candidates,
                                                 const std::vector<std::string>& imeis);

// The candidates that share a USB device with another candidate, by
// device: each group in CommandPortBefore order, groups in the order of
// their first candidate; every other candidate a group of its own.
std::vector<std::vector<std::size_t>> DeviceGroups(const std::vector<Candidate>& candidates);

// The modems the turns running at once have learnt of, so that a modem
// answering on several ports is configured on one. Safe to share between
// threads.
class ModemClaims {
 public:
  // The turn on port has found a modem that is who: true when no other
  // port has claimed that modem, and then port has; false with the label
  // of the port that has (*holder).
  bool Claim(const std::string& port, const PortIdentity& who, std::string* holder);

 private:
  struct Held {
    std::string port;
    PortIdentity who;
  };
  Mutex mutex_;
  std::vector<Held> held_;
};

}  // namespace velmo::workbench
