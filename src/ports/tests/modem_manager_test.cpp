// Asking ModemManager to let go of a port, against python3-dbusmock on a
// private bus: the test starts its own dbus-daemon and mock, points
// DBUS_SYSTEM_BUS_ADDRESS at that bus, and stops both by their pids when it
// ends, passed or failed.
#include <gtest/gtest.h>
#include <systemd/sd-bus.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ports/modem_manager.h"

namespace {

const std::string kData = VELMO_PORTS_TEST_DATA;
// The Debian interpreter, which has python3-dbusmock whatever python3 is first
// on the PATH.
constexpr const char kPython[] = "/usr/bin/python3";

// A file that cannot be opened reads as empty, so Inhibits() finds no calls in a log that is not
// there yet.
std::string FileText(const std::string& path) {
  std::string text;
  if (FILE* f = std::fopen(path.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    std::fclose(f);
  }
  return text;
}

// Starts a program and returns its pid without waiting for it to be ready. argv[0] must be a full
// path, as execv does not search the PATH. Standard input and output go to /dev/null while
// standard error stays the test's, so complaints of the daemon or the mock are still seen. A
// failed fork gives -1, which Stop() takes as nothing to stop.
pid_t Spawn(const std::vector<std::string>& argv) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // gone with the test, also if it dies
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  return pid;
}

// Ends a child and waits until it is gone, then sets the pid to -1 so that a second call does
// nothing. The guard matters: kill() with 0 or -1 would signal the process group or every process
// this user may signal, and the tests do call this before any mock was started.
void Stop(pid_t* pid) {
  if (*pid <= 0) return;
  ::kill(*pid, SIGTERM);
  int status = 0;
  while (::waitpid(*pid, &status, 0) < 0 && errno == EINTR) {
  }
  *pid = -1;
}

// The connections to the bus that this process holds, besides `bus`'s own.
int OurConnections(sd_bus* bus) {
  const char* self = nullptr;
  sd_bus_get_unique_name(bus, &self);
  sd_bus_message* reply = nullptr;
  if (sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                         "org.freedesktop.DBus", "ListNames", nullptr, &reply, "") < 0) {
    return -1;
  }
  std::vector<std::string> names;
  sd_bus_message_enter_container(reply, 'a', "s");
  const char* name = nullptr;
  while (sd_bus_message_read(reply, "s", &name) > 0) names.push_back(name);
  sd_bus_message_unref(reply);
  int ours = 0;
  for (const std::string& n : names) {
    // Unique names start with ':'. A well-known name is skipped, since it is a second name of a
    // connection that is listed anyway, and `self` is the test's own.
    if (n[0] != ':' || n == self) continue;
    sd_bus_message* pid_reply = nullptr;
    uint32_t pid = 0;
    // A connection that closed since the names were listed gives an error here and is not counted.
    if (sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                           "org.freedesktop.DBus", "GetConnectionUnixProcessID", nullptr,
                           &pid_reply, "s", n.c_str()) >= 0 &&
        sd_bus_message_read(pid_reply, "u", &pid) >= 0 && pid == static_cast<uint32_t>(::getpid())) {
      ++ours;
    }
    sd_bus_message_unref(pid_reply);
  }
  return ours;
}

// A bus of its own that hangs: it accepts connections and then says
// nothing (`authenticate` false), or takes the client's authentication and
// then never answers a message, its greeting included.
class HangingBus {
 public:
  HangingBus(const std::string& path, bool authenticate) : authenticate_(authenticate) {
    listener_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 4);
    serving_ = std::thread([this] { Serve(); });
  }
  ~HangingBus() {
    stop_ = true;
    serving_.join();
    for (int fd : clients_) ::close(fd);
    ::close(listener_);
  }

 private:
  void Serve() {
    std::string heard;
    while (!stop_) {
      std::vector<pollfd> fds{{listener_, POLLIN, 0}};
      for (int fd : clients_) fds.push_back({fd, POLLIN, 0});
      if (::poll(fds.data(), fds.size(), 50) <= 0) continue;
      if (fds[0].revents != 0) clients_.push_back(::accept(listener_, nullptr, nullptr));
      for (std::size_t i = 1; i < fds.size(); ++i) {
        if (fds[i].revents == 0) continue;
        char buffer[512];
        const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
        if (n <= 0 || !authenticate_) continue;
        heard.append(buffer, static_cast<std::size_t>(n));
        for (std::size_t end; (end = heard.find("\r\n")) != std::string::npos;
             heard.erase(0, end + 2)) {
          std::string line = heard.substr(0, end);
          if (!line.empty() && line[0] == '\0') line.erase(0, 1);
          // AUTH EXTERNAL with its identity, or without and then DATA.
          const char* ok = "OK 0123456789abcdef0123456789abcdef\r\n";
          const char* answer = line == "AUTH EXTERNAL"               ? "DATA\r\n"
                               : line.rfind("AUTH EXTERNAL ", 0) == 0 ? ok
                               : line.rfind("DATA", 0) == 0           ? ok
                               : line == "NEGOTIATE_UNIX_FD"          ? "AGREE_UNIX_FD\r\n"
                                                                      : nullptr;
          if (answer != nullptr) (void)!::write(fds[i].fd, answer, std::strlen(answer));
        }
      }
    }
  }

  const bool authenticate_;
  int listener_ = -1;
  std::vector<int> clients_;
  std::atomic<bool> stop_{false};
  std::thread serving_;
};

class PrivateBus : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::access("/usr/bin/dbus-daemon", X_OK) != 0) GTEST_SKIP() << "no dbus-daemon";
    if (std::system((std::string(kPython) + " -c 'import dbusmock' 2>/dev/null").c_str()) != 0)
      GTEST_SKIP() << "no python3-dbusmock";
    char tmpl[] = "/tmp/velmo-bus-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    address_ = "unix:path=" + dir_ + "/bus";
    daemon_ = Spawn({"/usr/bin/dbus-daemon", "--config-file=" + kData + "/private_bus.conf",
                     "--address=" + address_, "--nofork"});
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", address_.c_str(), 1);
    // The daemon needs a moment to make its socket, so connecting is tried until it works.
    ASSERT_TRUE(WaitFor([&] { return Connect(); })) << "the private bus did not come up";

    // A pseudo-terminal is a real terminal without hardware. The master end stays open until
    // TearDown(), because the /dev/pts entry goes away with it.
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master_, 0);
    ASSERT_EQ(::grantpt(master_), 0);
    ASSERT_EQ(::unlockpt(master_), 0);
    pty_ = ::ptsname(master_);
    // Cuts off "/dev/": "/dev/pts/7" gives "pts/7".
    kernel_ = pty_.substr(5);  // "pts/N", as the port's kernel name
    // A second name for the same terminal, to show that a link is followed to the device behind
    // it.
    link_ = dir_ + "/usb-Velmo_Modem-if02-port0";
    ASSERT_EQ(::symlink(pty_.c_str(), link_.c_str()), 0);
  }

  void TearDown() override {
    // This also runs after a skipped or half-done SetUp(), so each step must cope with a member
    // still at its initial value. The connection is closed while its daemon is still running.
    if (bus_ != nullptr) sd_bus_flush_close_unref(bus_);
    Stop(&mock_);
    Stop(&daemon_);
    ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    if (master_ >= 0) ::close(master_);
    if (!dir_.empty()) (void)!std::system(("rm -rf '" + dir_ + "'").c_str());
  }

  template <typename F>
  static bool WaitFor(F done) {
    // 200 tries with pauses of 50 ms: about ten seconds, plus the time `done` itself takes, before
    // it gives up.
    for (int i = 0; i < 200; ++i) {
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  bool Connect() {
    if (bus_ != nullptr) return true;
    // Each try needs a new bus object, as one whose start failed is dropped. Address and client
    // mode must be set before the start; as a bus client the connection gets the unique name that
    // OurConnections() compares with.
    sd_bus* bus = nullptr;
    if (sd_bus_new(&bus) < 0) return false;
    sd_bus_set_address(bus, address_.c_str());
    sd_bus_set_bus_client(bus, 1);
    if (sd_bus_start(bus) < 0) {
      sd_bus_unref(bus);
      return false;
    }
    bus_ = bus;
    return true;
  }

  bool ModemManagerOnTheBus() {
    sd_bus_message* reply = nullptr;
    // Stays 0 when the call fails, so a failure counts as no owner.
    int has = 0;
    if (sd_bus_call_method(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                           "org.freedesktop.DBus", "NameHasOwner", nullptr, &reply, "s",
                           "org.freedesktop.ModemManager1") >= 0) {
      sd_bus_message_read(reply, "b", &has);
    }
    sd_bus_message_unref(reply);
    return has != 0;
  }

  // The mock `pid` owns the name (not one that is still going away) and has
  // its template loaded: the manager's method and, where the parameters
  // name modems, their objects.
  bool MockReady(pid_t pid, bool with_modems) {
    if (!ModemManagerOnTheBus()) return false;
    sd_bus_message* reply = nullptr;
    std::uint32_t owner = 0;
    if (sd_bus_call_method(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                           "org.freedesktop.DBus", "GetConnectionUnixProcessID", nullptr,
                           &reply, "s", "org.freedesktop.ModemManager1") >= 0)
      sd_bus_message_read(reply, "u", &owner);
    sd_bus_message_unref(reply);
    if (static_cast<pid_t>(owner) != pid) return false;
    reply = nullptr;
    const char* xml = nullptr;
    // Copied while `reply` lives: `xml` points into the message and is not valid after the unref.
    std::string text;
    if (sd_bus_call_method(bus_, "org.freedesktop.ModemManager1", "/org/freedesktop/ModemManager1",
                           "org.freedesktop.DBus.Introspectable", "Introspect", nullptr, &reply,
                           "") >= 0 &&
        sd_bus_message_read(reply, "s", &xml) >= 0 && xml != nullptr)
      text = xml;
    sd_bus_message_unref(reply);
    // The quotes keep "Modem" from matching inside longer names such as ModemManager1; the word
    // alone is the node above the modem objects.
    return text.find("InhibitDevice") != std::string::npos &&
           (!with_modems || text.find("\"Modem\"") != std::string::npos);
  }

  // The mock with the template's parameters (JSON), up on the bus.
  void StartModemManager(const std::string& parameters) {
    log_ = dir_ + "/mm.log";
    mock_ = Spawn({kPython, "-m", "dbusmock", "-t", kData + "/modem_manager_mock.py", "-l", log_,
                   "-p", parameters});
    // Modem() writes a "uid" key for each modem. With an empty list, {"modems":[]}, there is none,
    // and waiting for a modem node would run into the time limit.
    const bool with_modems = parameters.find("\"uid\"") != std::string::npos;
    ASSERT_TRUE(WaitFor([&] { return MockReady(mock_, with_modems); }))
        << "the mock did not come up";
  }

  // The ask for the pty, with a cancel descriptor that a signal would make
  // readable 300 ms in when `cancelled`; how long it took.
  velmo::ports::StepAside AskTimed(bool cancelled, std::chrono::steady_clock::duration* waited) {
    int cancel[2];
    EXPECT_EQ(::pipe(cancel), 0);
    std::thread trip([&] {
      if (!cancelled) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      (void)!::write(cancel[1], "x", 1);
    });
    const auto start = std::chrono::steady_clock::now();
    velmo::ports::StepAside asked = velmo::ports::AskModemManagerToStepAside(pty_, cancel[0]);
    *waited = std::chrono::steady_clock::now() - start;
    trip.join();
    ::close(cancel[0]);
    ::close(cancel[1]);
    return asked;
  }

  // The InhibitDevice calls the mock has answered, one a line.
  std::string Inhibits() const {
    std::string calls;
    const std::string log = FileText(log_);
    // Each call is cut from the method's name to the end of its line, so that what the log puts
    // before it plays no part in the comparisons.
    for (size_t at = log.find("InhibitDevice"); at != std::string::npos;
         at = log.find("InhibitDevice", at + 1)) {
      calls += log.substr(at, log.find('\n', at) - at) + "\n";
    }
    return calls;
  }

  // One modem as JSON. Ports "a" and "b" become "ports":[["a",3],["b",3]], and no ports an empty
  // list. The strings are pasted in unescaped, so they must hold no quotes or backslashes.
  std::string Modem(const std::string& uid, const std::string& primary,
                    const std::vector<std::string>& ports) const {
    std::string list;
    for (const auto& p : ports) list += (list.empty() ? "" : ",") + std::string("[\"") + p + "\",3]";
    return "{\"uid\":\"" + uid + "\",\"primary\":\"" + primary + "\",\"ports\":[" + list + "]}";
  }

  std::string dir_, address_, log_, pty_, kernel_, link_;
  pid_t daemon_ = -1, mock_ = -1;
  int master_ = -1;
  sd_bus* bus_ = nullptr;
};

using velmo::ports::ModemManagerAnswer;

TEST_F(PrivateBus, NoBusOrNoModemManagerIsNothingToAsk) {
  EXPECT_EQ(velmo::ports::AskModemManagerToStepAside(pty_).answer, velmo::ports::ModemManagerAnswer::kNotThere);
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + dir_ + "/no-bus").c_str(), 1);
  EXPECT_EQ(velmo::ports::AskModemManagerToStepAside(pty_).answer, velmo::ports::ModemManagerAnswer::kNotThere);
}

// The modem whose ports name the tty is inhibited for as long as the hold
// lives, by its Device uid; the hold's connection is the caller, and the
// modem is given back when the hold ends.
TEST_F(PrivateBus, ItsModemIsHeldOffWhileTheHoldLives) {
  const std::string uid = "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-2";
  StartModemManager("{\"modems\":[" + Modem("/sys/devices/usb1/1-9", "ttyUSB7", {"ttyUSB7"}) +
                    "," + Modem(uid, "cdc-wdm0", {"cdc-wdm0", "ttyUSB9", kernel_}) + "]}");
  for (const std::string& device : {pty_, link_}) {
    SCOPED_TRACE(device);
    velmo::ports::StepAside asked = velmo::ports::AskModemManagerToStepAside(device);
    ASSERT_EQ(asked.answer, velmo::ports::ModemManagerAnswer::kInhibited) << asked.error;
    EXPECT_EQ(asked.uid, uid);
    EXPECT_EQ(asked.modem, "/org/freedesktop/ModemManager1/Modem/1");
    ASSERT_NE(asked.hold, nullptr);
    EXPECT_EQ(Inhibits(), "InhibitDevice \"" + uid + "\" True\n");
    EXPECT_EQ(OurConnections(bus_), 1);

    // Given back without waiting for the answer: the mock logs it soon after.
    asked.hold.reset();
    const std::string both = "InhibitDevice \"" + uid + "\" True\nInhibitDevice \"" + uid +
                             "\" False\n";
    WaitFor([&] { return Inhibits() == both; });
    EXPECT_EQ(Inhibits(), both);
    EXPECT_EQ(OurConnections(bus_), 0);
    (void)!::truncate(log_.c_str(), 0);
  }
}

TEST_F(PrivateBus, PrimaryPortAloneNamesTheModem) {
  StartModemManager("{\"modems\":[" + Modem("/sys/devices/usb1/1-3", kernel_, {}) + "]}");
  const velmo::ports::StepAside asked = velmo::ports::AskModemManagerToStepAside(pty_);
  EXPECT_EQ(asked.answer, velmo::ports::ModemManagerAnswer::kInhibited) << asked.error;
  EXPECT_EQ(asked.uid, "/sys/devices/usb1/1-3");
}

TEST_F(PrivateBus, NotItsModemIsLeftAlone) {
  // "pts/10" and "pts/1" are other ports than "pts/1" and "pts/10".
  const std::string near = kernel_ + "0";
  for (const std::string& modems :
       {std::string(), Modem("/sys/devices/usb1/1-4", "ttyUSB0", {"ttyUSB0", near})}) {
    SCOPED_TRACE(modems);
    Stop(&mock_);
    StartModemManager("{\"modems\":[" + modems + "]}");
    const velmo::ports::StepAside asked = velmo::ports::AskModemManagerToStepAside(pty_);
    EXPECT_EQ(asked.answer, velmo::ports::ModemManagerAnswer::kNotItsModem);
    EXPECT_EQ(asked.hold, nullptr);
    EXPECT_EQ(Inhibits(), "");
    EXPECT_EQ(OurConnections(bus_), 0);
  }
}

TEST_F(PrivateBus, RefusedOrFailedInhibition) {
  const struct {
    const char* error;
    velmo::ports::ModemManagerAnswer answer;
  } cases[] = {
      {"org.freedesktop.DBus.Error.AccessDenied", velmo::ports::ModemManagerAnswer::kRefused},
      {"org.freedesktop.ModemManager1.Error.Core.Unauthorized", velmo::ports::ModemManagerAnswer::kRefused},
      {"org.freedesktop.ModemManager1.Error.Core.WrongState", velmo::ports::ModemManagerAnswer::kFailed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    Stop(&mock_);
    StartModemManager("{\"inhibit\":\"" + std::string(c.error) + "\",\"modems\":[" +
                      Modem("/sys/devices/usb1/1-5", "ttyUSB1", {kernel_}) + "]}");
    const velmo::ports::StepAside asked = velmo::ports::AskModemManagerToStepAside(pty_);
    EXPECT_EQ(asked.answer, c.answer);
    EXPECT_EQ(asked.uid, "/sys/devices/usb1/1-5");
    EXPECT_EQ(asked.error.rfind(c.error, 0), 0u) << asked.error;
    EXPECT_EQ(asked.hold, nullptr);
    EXPECT_EQ(OurConnections(bus_), 0);
  }
}

// A signal must end the run at once, whatever ModemManager does: the
// cancel descriptor ends a call that gets no answer.
TEST_F(PrivateBus, CancelEndsAWaitForModemManager) {
  StartModemManager("{\"inhibit\":\"hang\",\"modems\":[" +
                    Modem("/sys/devices/usb1/1-6", kernel_, {}) + "]}");
  std::chrono::steady_clock::duration waited{};
  const velmo::ports::StepAside asked = AskTimed(true, &waited);
  EXPECT_EQ(asked.answer, velmo::ports::ModemManagerAnswer::kFailed);
  EXPECT_EQ(asked.hold, nullptr);
  EXPECT_LT(waited, std::chrono::seconds(2));
  EXPECT_GE(waited, std::chrono::milliseconds(250));
}

// Whatever hangs, the ask ends within its own limit, as if ModemManager
// were not there, and at once on a signal: ModemManager that never answers
// InhibitDevice or GetManagedObjects, a bus that never takes the
// authentication, a bus that takes it and never greets.
TEST_F(PrivateBus, WhatNeverAnswersEndsTheAskWithinItsLimit) {
  using Ms = std::chrono::milliseconds;
  const Ms call(velmo::ports::kBusCallLimitMs);
  const Ms inhibit(velmo::ports::kInhibitLimitMs);
  const struct {
    const char* name;
    const char* mock;  // parameters of the mock, or "raw", "raw-auth": a hanging bus
    Ms limit;
  } cases[] = {
      {"InhibitDevice unanswered", "{\"inhibit\":\"hang\",\"modems\":[MODEM]}", inhibit},
      {"GetManagedObjects unanswered", "{\"objects\":\"hang\",\"modems\":[MODEM]}", call},
      {"no authentication", "raw", call},
      {"authenticated, no greeting", "raw-auth", call},
  };
  for (const auto& c : cases) {
    for (const bool cancelled : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (cancelled ? ", cancelled" : ""));
      Stop(&mock_);
      std::unique_ptr<HangingBus> raw;
      const std::string mock = c.mock;
      if (mock.rfind("raw", 0) == 0) {
        const std::string path = dir_ + "/" + mock + "-" + std::to_string(cancelled);
        raw = std::make_unique<HangingBus>(path, mock == "raw-auth");
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + path).c_str(), 1);
      } else {
        const std::string modem = Modem("/sys/devices/usb1/1-7", kernel_, {});
        StartModemManager(mock.substr(0, mock.find("MODEM")) + modem +
                          mock.substr(mock.find("MODEM") + 5));
      }
      std::chrono::steady_clock::duration waited{};
      const velmo::ports::StepAside asked = AskTimed(cancelled, &waited);
      ::setenv("DBUS_SYSTEM_BUS_ADDRESS", address_.c_str(), 1);
      EXPECT_EQ(asked.hold, nullptr);
      if (cancelled) {
        EXPECT_EQ(asked.answer, velmo::ports::ModemManagerAnswer::kFailed);
        EXPECT_LT(waited, Ms(1000));
      } else {
        EXPECT_EQ(asked.answer, velmo::ports::ModemManagerAnswer::kNoAnswer) << asked.error;
        EXPECT_GE(waited, c.limit - Ms(100));
        EXPECT_LT(waited, c.limit + Ms(1500));
      }
    }
  }
}

// A GetManagedObjects refused or failed says nothing of this port: no
// refusal, and the bus error's text, however long, comes back short and
// on one line.
TEST_F(PrivateBus, AnUnlistedModemIsNotKnownToBeManaged) {
  for (const char* error :
       {"org.freedesktop.DBus.Error.AccessDenied", "org.freedesktop.DBus.Error.Failed"}) {
    SCOPED_TRACE(error);
    Stop(&mock_);
    StartModemManager("{\"objects\":\"" + std::string(error) + "\",\"message\":\"" +
                      "policy says no\\n" + std::string(5000, 'x') + "\",\"modems\":[" +
                      Modem("/sys/devices/usb1/1-8", kernel_, {}) + "]}");
    const velmo::ports::StepAside asked = velmo::ports::AskModemManagerToStepAside(pty_);
    EXPECT_EQ(asked.answer, velmo::ports::ModemManagerAnswer::kNoList);
    EXPECT_EQ(asked.error.rfind(std::string(error) + ": policy says no x", 0), 0u) << asked.error;
    EXPECT_LT(asked.error.size(), 300u);
    EXPECT_EQ(asked.error.find('\n'), std::string::npos);
    EXPECT_EQ(Inhibits(), "");
    EXPECT_EQ(OurConnections(bus_), 0);
  }
}

}  // namespace
