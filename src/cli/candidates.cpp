/*
 * Gathers the serial ports to probe, walks them in parallel and words the outcome.
 * CandidatePorts() takes either the named devices or the listed ports, and AnnouncedCandidates()
 * wraps it with progress on stderr. ProbeInParallel() turns each candidate into a PortProbe, which
 * VerdictLine() renders as one line of text. A probe that found a modem also carries its open
 * CPortOps on to the caller.
 */
#include "cli/candidates.h"

#include "cli/console_output.h"
#include "cli/open_hint.h"
#include "cli/threads.h"
#include "ports/port_list.h"
#include "ports/port_list_format.h"
#include "serial/com_port.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace {

// The two names lead to one device (a link and its node, two links). By
// stat, not realpath(): umockdev's wrapper of realpath breaks the tests
// that fake /dev.
bool SamePort(const std::string& a, const std::string& b) {
  if (a == b) return true;
#ifdef _WIN32
  // "com7", "COM7" and "\\.\COM7" are one port.
  return ComPortNumber(a) != 0 && ComPortNumber(a) == ComPortNumber(b);
#else
  struct stat sa {}, sb {};
  // stat follows links, so a link and its node give the same device and inode pair. If either name
  // cannot be examined, they count as different ports.
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 &&
         sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
#endif
}

// Vendor 0403, product 6001 and serial A1 give "0403:6001 A1"; without a vendor the product is
// dropped too, leaving "A1".
std::string Adapter(const SerialPortInfo& port) {
  std::string text;
  if (!port.vendor_id.empty()) text = port.vendor_id + ":" + port.product_id;
  if (!port.serial_number.empty()) text += (text.empty() ? "" : " ") + port.serial_number;
  return text;
}

}  // namespace

Candidate CandidateFromListed(const SerialPortInfo& port) {
  Candidate c;
  c.target = DeviceTarget(port.name);
  c.description = PortDescription(port);
  c.adapter = Adapter(port);
  return c;
}

std::vector<Candidate> CandidatePorts(
    const CliOptions& options,
    const std::function<void(const std::string&)>& skipped) {
  // Named candidates are probed whoever holds them (the open says so):
  // the list only describes them.
  const std::vector<SerialPortInfo> listed = ListSerialPorts(
      options.devices.empty() ? PortHolders::kFind : PortHolders::kSkip);
  std::vector<Candidate> out;
  if (!options.devices.empty()) {
    for (const std::string& device : options.devices) {
      Candidate c;
      c.target = DeviceTarget(device);
      // A named device that matches nothing in the list stays a candidate, with an empty
      // description and adapter.
      for (const SerialPortInfo& port : listed)
        if (SamePort(port.name, device)) {
          c.description = PortDescription(port);
          c.adapter = Adapter(port);
        }
      out.push_back(c);
    }
    return out;
  }
  for (const SerialPortInfo& port : listed) {
    // The kernel's console may carry a login: never probed unless named.
    if (port.console || port.busy) {
      skipped(port.name + ": " + (port.console ? "the kernel's console" : PortState(port)) +
              ", left out");
      continue;
    }
    out.push_back(CandidateFromListed(port));
  }
  return out;
}

std::vector<Candidate> AnnouncedCandidates(const CliOptions& options) {
  auto err = [](const std::string& text) { WriteConsoleText(ConsoleStream::kErr, text); };
  std::vector<Candidate> candidates =
      CandidatePorts(options, [&](const std::string& line) { err("-- " + line + "\n"); });
  std::string names;
  for (const Candidate& c : candidates) names += " " + c.target.label;
  err(candidates.empty() ? std::string("-- no serial port to probe\n")
                         : "-- probing" + names + "\n");
  return candidates;
}

std::vector<PortProbe> ProbeInParallel(
    std::vector<Candidate> candidates,
    const std::function<void(const PortProbe&)>& on_verdict) {
  // Sized once before any thread starts, so the slots do not move. Each thread fills only its own,
  // which needs no lock and keeps the candidates' order.
  std::vector<PortProbe> probes(candidates.size());
  cli_threads::CMutex report;
  std::vector<cli_threads::CThread> threads;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    probes[i].candidate = std::move(candidates[i]);
    // The index is captured by value because the loop moves on while the thread runs; the other
    // captures are references, valid until the joins below.
    threads.emplace_back([&, i] {
      PortProbe& p = probes[i];
      // Declared outside the inner block so that it outlives the port that uses it.
      auto ops = std::make_unique<CPortOps>(p.candidate.target);
      {
        CComPort port(p.candidate.target.number, 9600, ops->Ops());
        p.result = modem_config::ProbeModem(port);
      }  // closed: the run that follows opens it again, still locked
      // Read before the move below, which leaves ops null.
      p.busy_holder = ops->BusyHolder();
      if (p.result.found_rate != 0) p.ops = std::move(ops);
      // Taken only after the walk, so the probing overlaps and just the callbacks wait for one
      // another.
      std::lock_guard<cli_threads::CMutex> hold(report);
      if (on_verdict) on_verdict(p);
    });
  }
  for (cli_threads::CThread& t : threads) t.join();
  return probes;
}

std::string VerdictLine(const PortProbe& p) {
  const std::string& name = p.candidate.target.label;
  if (p.result.found_rate != 0)
    return "-- " + name + ": modem found at " + std::to_string(p.result.found_rate) +
           " bit/s\n";
  // A found rate has already returned above, so what is left is a port that did not open, with the
  // hint added if there is one, or one that opened and stayed silent.
  if (p.result.open_failed) {
    const std::string hint = OpenFailureHint(TargetDevice(p.candidate.target),
                                             p.result.system_error, p.busy_holder);
    return "-- " + name + ": cannot be opened" + (hint.empty() ? "" : ": " + hint) + "\n";
  }
  return "-- " + name + ": no modem answers\n";
}
