#include "cli/port_watch.h"

#include "cli/interrupt.h"
#include "ports/port_list.h"

#ifdef _WIN32
#include <windows.h>
struct udev {};
struct udev_monitor {};
#else
#include <libudev.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace {

bool HeldByOthers(const SerialPortInfo& port) {
  // The kernel's console counts as held: it may carry a login.
  if (port.console) return true;
  if (!port.busy) return false;
#ifdef _WIN32
  return true;
#else
  // Our own turns hold the ports they are on: that is not busy.
  for (const PortHolder& h : port.holders)
    if (h.pid != static_cast<int>(::getpid())) return true;
  return port.holders.empty();
#endif
}

}  // namespace

CPortWatch::CPortWatch(const CliOptions& options) : m_options(options) {
#ifndef _WIN32
  if (!options.devices.empty()) return;
  m_udev = udev_new();
  if (m_udev) m_monitor = udev_monitor_new_from_netlink(m_udev, "udev");
  if (m_monitor &&
      udev_monitor_filter_add_match_subsystem_devtype(m_monitor, "tty", nullptr) >= 0 &&
      udev_monitor_enable_receiving(m_monitor) >= 0) {
    m_monitorFd = udev_monitor_get_fd(m_monitor);
  }
  // Without a monitor the list is still looked at every few seconds.
#endif
}

CPortWatch::~CPortWatch() {
#ifndef _WIN32
  if (m_monitor) udev_monitor_unref(m_monitor);
  if (m_udev) udev_unref(m_udev);
#endif
}

void CPortWatch::RefreshList(std::uint64_t now_ms) {
  if (!m_relist && now_ms - m_listedAt < kRelistMs) return;
  m_listed.clear();
  for (const SerialPortInfo& port : ListSerialPorts()) m_listed[port.name] = port;
  m_relist = false;
  m_listedAt = now_ms;
}

std::set<std::string> CPortWatch::Present(std::uint64_t now_ms) {
  std::set<std::string> present;
  if (!m_options.devices.empty()) {
    for (const std::string& path : m_options.devices) {
#ifdef _WIN32
      // A COM name: present while the system lists it.
      RefreshList(now_ms);
      for (const auto& listed : m_listed)
        if (ComPortNumber(listed.first) == ComPortNumber(path)) present.insert(path);
#else
      struct stat st {};
      if (::stat(path.c_str(), &st) == 0) present.insert(path);
#endif
    }
    return present;
  }
  RefreshList(now_ms);
  for (const auto& listed : m_listed)
    if (!HeldByOthers(listed.second)) present.insert(listed.first);
  return present;
}

Candidate CPortWatch::CandidateFor(const std::string& name) const {
  if (!m_options.devices.empty()) {
    // What the port list knows of the path, as --port auto finds it.
    CliOptions one = m_options;
    one.devices = {name};
    std::vector<Candidate> found = CandidatePorts(one, [](const std::string&) {});
    if (!found.empty()) return found[0];
  }
  auto it = m_listed.find(name);
  if (it != m_listed.end()) return CandidateFromListed(it->second);
  Candidate c;
  c.target = DeviceTarget(name);
  return c;
}

void CPortWatch::Wait(int timeout_ms) {
#ifdef _WIN32
  ::Sleep(static_cast<DWORD>(timeout_ms));
#else
  pollfd fds[2];
  nfds_t n = 0;
  if (cli_interrupt::CancelFd() >= 0) fds[n++] = {cli_interrupt::CancelFd(), POLLIN, 0};
  if (m_monitorFd >= 0) fds[n++] = {m_monitorFd, POLLIN, 0};
  if (::poll(fds, n, timeout_ms) <= 0) return;
  if (m_monitorFd < 0) return;
  for (nfds_t i = 0; i < n; ++i) {
    if (fds[i].fd != m_monitorFd || !(fds[i].revents & POLLIN)) continue;
    // Each event only says "look again"; the list says what is there.
    while (udev_device* device = udev_monitor_receive_device(m_monitor)) {
      udev_device_unref(device);
      m_relist = true;
    }
  }
#endif
}
