// The engine on the real system: the port list of src/ports, the serial
// operations of the factory, the steady and the wall clock, and on Linux a
// libudev monitor of the tty class.
#include <chrono>
#include <map>

#include "workbench/environment.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <libudev.h>
#include <poll.h>
#include <sys/stat.h>

#include <memory>
#include <mutex>
#endif

namespace velmo::workbench {

namespace {

class RealEnvironment : public Environment {
 public:
  ~RealEnvironment() override {
#ifndef _WIN32
    if (monitor_) udev_monitor_unref(monitor_);
    if (udev_) udev_unref(udev_);
#endif
  }

  std::vector<ports::SerialPortInfo> ListPorts(ports::PortHolders holders) override {
    return ports::ListSerialPorts(holders);
  }

  bool Exists(const serial::PortName& name) override {
    // A port that is no file (a network port) is asked itself, at most
    // every kAskAgainMs: the answer is a connection made to the server.
    const serial::PortKind* kind = serial::FindPortKind(name.Kind());
    if (kind != nullptr && kind->present != nullptr) {
      Asked& asked = asked_[name.Canonical()];
      const std::uint64_t now = NowMs();
      if (asked.at == 0 || now - asked.at >= kAskAgainMs) {
        asked.present = kind->present(name);
        asked.at = NowMs();
      }
      return asked.present;
    }
#ifdef _WIN32
    // A COM name: there while the system lists it (the list read at most
    // every two seconds, as the watch reads it).
    const std::uint64_t now = NowMs();
    if (listed_at_ == 0 || now - listed_at_ >= 2000) {
      listed_.clear();
      for (const ports::SerialPortInfo& port : ports::ListSerialPorts(ports::PortHolders::kSkip)) {
        serial::PortName listed;
        std::string error;
        if (serial::ParsePortName(port.name, &listed, &error)) listed_.push_back(listed);
      }
      listed_at_ = now;
    }
    for (const serial::PortName& listed : listed_)
      if (listed == name) return true;
    return false;
#else
    struct stat st {};
    return ::stat(name.Device().c_str(), &st) == 0;
#endif
  }

  ports::PreRunCheck BeforeOpening(const serial::PortName& name, bool force, int cancel_fd) override {
#ifdef _WIN32
    (void)name;
    (void)force;
    (void)cancel_fd;
    return {};
#else
    // A local node (a tty path, or COM n as /dev/ttyS<n-1>); a network
    // port has no holders here.
    if (name.Device().empty() || name.Device()[0] != '/') return {};
    ports::PreRunSources sources;
    // The walk only when asked for: a path that is no terminal is never.
    sources.holders = [this](const std::string& device) {
      return Snapshot()->Find(ports::DeviceToFindFor(device));
    };
    sources.ask_modem_manager = [cancel_fd](const std::string& device) {
      return ports::AskModemManagerToStepAside(device, cancel_fd);
    };
    return ports::CheckBeforeTheRun(name.Device(), force, sources);
#endif
  }

  std::unique_ptr<serial::PortOps> OpenPort(const serial::PortName& name, const serial::PortOpsOptions& options,
                                    std::string* error) override {
    return serial::MakePortOps(name, options, error);
  }

#ifndef _WIN32
  // One walk over /proc serves the turns that start together (the engine
  // starts every port's at once when it runs many): a walk costs a stat of every open file of every
  // process.
  std::shared_ptr<const ports::ProcSnapshot> Snapshot() {
    std::lock_guard<std::mutex> hold(snapshot_mutex_);
    const std::uint64_t now = NowMs();
    if (!snapshot_ || now - snapshot_at_ > kSnapshotMs) {
      snapshot_ = std::make_shared<const ports::ProcSnapshot>();
      snapshot_at_ = now;
    }
    return snapshot_;
  }
#endif

  std::uint64_t NowMs() override {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now().time_since_epoch())
            .count());
  }

  long long WallSeconds() override {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  }

  void WatchPortEvents() override {
#ifndef _WIN32
    if (monitor_fd_ >= 0) return;
    if (!udev_) udev_ = udev_new();
    if (udev_ && !monitor_) monitor_ = udev_monitor_new_from_netlink(udev_, "udev");
    if (monitor_ &&
        udev_monitor_filter_add_match_subsystem_devtype(monitor_, "tty", nullptr) >= 0 &&
        udev_monitor_enable_receiving(monitor_) >= 0) {
      monitor_fd_ = udev_monitor_get_fd(monitor_);
    }
    // Without a monitor the list is still looked at every few seconds.
#endif
  }

  bool Wait(int timeout_ms, int cancel_fd) override {
#ifdef _WIN32
    (void)cancel_fd;
    ::Sleep(static_cast<DWORD>(timeout_ms));
    return false;
#else
    pollfd fds[2];
    nfds_t n = 0;
    if (cancel_fd >= 0) fds[n++] = {cancel_fd, POLLIN, 0};
    if (monitor_fd_ >= 0) fds[n++] = {monitor_fd_, POLLIN, 0};
    if (::poll(fds, n, timeout_ms) <= 0 || monitor_fd_ < 0) return false;
    bool changed = false;
    for (nfds_t i = 0; i < n; ++i) {
      if (fds[i].fd != monitor_fd_ || !(fds[i].revents & POLLIN)) continue;
      // Each event only says "look again"; the list says what is there.
      while (udev_device* device = udev_monitor_receive_device(monitor_)) {
        udev_device_unref(device);
        changed = true;
      }
    }
    return changed;
#endif
  }

 private:
  static constexpr std::uint64_t kAskAgainMs = 5000;
  struct Asked {
    std::uint64_t at = 0;
    bool present = false;
  };
  std::map<std::string, Asked> asked_;  // by canonical name
#ifdef _WIN32
  std::vector<serial::PortName> listed_;
  std::uint64_t listed_at_ = 0;
#else
  struct udev* udev_ = nullptr;
  struct udev_monitor* monitor_ = nullptr;
  int monitor_fd_ = -1;
  // A walk this young stands for now.
  static constexpr std::uint64_t kSnapshotMs = 500;
  std::mutex snapshot_mutex_;
  std::shared_ptr<const ports::ProcSnapshot> snapshot_;
  std::uint64_t snapshot_at_ = 0;
#endif
};

// At namespace scope, not a function's static: the Windows console has no
// exception runtime for the guard of a function's static.
RealEnvironment g_environment;

}  // namespace

Environment& SystemEnvironment() { return g_environment; }

}  // namespace velmo::workbench
