// ModemManager on the system bus, through sd-bus.
#include <systemd/sd-bus.h>

#include <poll.h>
#include <time.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "ports/device_names.h"
#include "ports/modem_manager.h"

namespace velmo::ports {

namespace {

constexpr const char kService[] = "org.freedesktop.ModemManager1";
constexpr const char kRoot[] = "/org/freedesktop/ModemManager1";
constexpr const char kModemInterface[] = "org.freedesktop.ModemManager1.Modem";
// What of a bus error's message is kept: some services put whole policy
// texts in it.
constexpr std::size_t kMaxMessage = 120;
constexpr std::uint64_t kQueryTimeoutUs = kBusCallLimitMs * std::uint64_t{1000};
constexpr std::uint64_t kInhibitTimeoutUs = kInhibitLimitMs * std::uint64_t{1000};

struct BusError {
  sd_bus_error e = SD_BUS_ERROR_NULL;
  ~BusError() { sd_bus_error_free(&e); }
  // The error's name and the start of its message, on one line.
  std::string Text(int r) const {
    std::string message = sd_bus_error_is_set(&e) ? (e.message ? e.message : "") : std::strerror(-r);
    for (char& c : message)
      if (c == '\n' || c == '\r' || c == '\t') c = ' ';
    if (message.size() > kMaxMessage) message = message.substr(0, kMaxMessage) + "...";
    if (!sd_bus_error_is_set(&e)) return message;
    std::string name = e.name != nullptr ? e.name : "";
    if (name.size() > kMaxMessage) name = name.substr(0, kMaxMessage) + "...";
    return message.empty() ? name : name + ": " + message;
  }
};

struct Reply {
  sd_bus_message* m = nullptr;
  ~Reply() { sd_bus_message_unref(m); }
};

// What a modem object says of itself.
struct Modem {
  std::string path;
  std::string device;
  std::vector<std::string> ports;  // PrimaryPort and every name in Ports
};

// The string in a variant; false when it holds another type (then
// skipped) or cannot be read.
bool ReadStringVariant(sd_bus_message* m, std::string* out) {
  const char* contents = nullptr;
  if (sd_bus_message_peek_type(m, nullptr, &contents) < 0) return false;
  if (contents == nullptr || std::strcmp(contents, "s") != 0) {
    sd_bus_message_skip(m, "v");
    return false;
  }
  const char* s = nullptr;
  if (sd_bus_message_enter_container(m, 'v', "s") < 0 || sd_bus_message_read(m, "s", &s) < 0 ||
      sd_bus_message_exit_container(m) < 0) {
    return false;
  }
  *out = s != nullptr ? s : "";
  return true;
}

// Ports: a(su), each a name and a type.
int ReadPorts(sd_bus_message* m, std::vector<std::string>* ports) {
  const char* contents = nullptr;
  int r = sd_bus_message_peek_type(m, nullptr, &contents);
  if (r < 0) return r;
  if (contents == nullptr || std::strcmp(contents, "a(su)") != 0) return sd_bus_message_skip(m, "v");
  if ((r = sd_bus_message_enter_container(m, 'v', "a(su)")) < 0) return r;
  if ((r = sd_bus_message_enter_container(m, 'a', "(su)")) < 0) return r;
  const char* name = nullptr;
  uint32_t type = 0;
  while ((r = sd_bus_message_read(m, "(su)", &name, &type)) > 0) ports->push_back(name);
  if (r < 0) return r;
  if ((r = sd_bus_message_exit_container(m)) < 0) return r;
  return sd_bus_message_exit_container(m);
}

// The properties a{sv} of the Modem interface.
int ReadModem(sd_bus_message* m, Modem* modem) {
  int r = sd_bus_message_enter_container(m, 'a', "{sv}");
  if (r < 0) return r;
  while ((r = sd_bus_message_enter_container(m, 'e', "sv")) > 0) {
    const char* name = nullptr;
    if ((r = sd_bus_message_read(m, "s", &name)) < 0) return r;
    std::string text;
    if (std::strcmp(name, "Device") == 0) {
      ReadStringVariant(m, &modem->device);
    } else if (std::strcmp(name, "PrimaryPort") == 0) {
      if (ReadStringVariant(m, &text) && !text.empty()) modem->ports.push_back(text);
    } else if (std::strcmp(name, "Ports") == 0) {
      if ((r = ReadPorts(m, &modem->ports)) < 0) return r;
    } else if ((r = sd_bus_message_skip(m, "v")) < 0) {
      return r;
    }
    if ((r = sd_bus_message_exit_container(m)) < 0) return r;
  }
  if (r < 0) return r;
  return sd_bus_message_exit_container(m);
}

// The reply of GetManagedObjects: a{oa{sa{sv}}}.
int ReadModems(sd_bus_message* m, std::vector<Modem>* modems) {
  int r = sd_bus_message_enter_container(m, 'a', "{oa{sa{sv}}}");
  if (r < 0) return r;
  while ((r = sd_bus_message_enter_container(m, 'e', "oa{sa{sv}}")) > 0) {
    const char* path = nullptr;
    if ((r = sd_bus_message_read(m, "o", &path)) < 0) return r;
    if ((r = sd_bus_message_enter_container(m, 'a', "{sa{sv}}")) < 0) return r;
    while ((r = sd_bus_message_enter_container(m, 'e', "sa{sv}")) > 0) {
      const char* interface = nullptr;
      if ((r = sd_bus_message_read(m, "s", &interface)) < 0) return r;
      if (std::strcmp(interface, kModemInterface) == 0) {
        Modem modem;
        modem.path = path;
        if ((r = ReadModem(m, &modem)) < 0) return r;
        modems->push_back(modem);
      } else if ((r = sd_bus_message_skip(m, "a{sv}")) < 0) {
        return r;
      }
      if ((r = sd_bus_message_exit_container(m)) < 0) return r;
    }
    if (r < 0) return r;
    if ((r = sd_bus_message_exit_container(m)) < 0) return r;
    if ((r = sd_bus_message_exit_container(m)) < 0) return r;
  }
  if (r < 0) return r;
  return sd_bus_message_exit_container(m);
}

bool IsRefusal(const sd_bus_error& e, int r) {
  if (r == -EACCES || r == -EPERM) return true;
  if (!sd_bus_error_is_set(&e)) return false;
  return sd_bus_error_has_name(&e, SD_BUS_ERROR_ACCESS_DENIED) ||
         sd_bus_error_has_name(&e, SD_BUS_ERROR_AUTH_FAILED) ||
         sd_bus_error_has_name(&e, SD_BUS_ERROR_INTERACTIVE_AUTHORIZATION_REQUIRED) ||
         sd_bus_error_has_name(&e, "org.freedesktop.ModemManager1.Error.Core.Unauthorized");
}

std::uint64_t MonotonicUs() {
  struct timespec ts {};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000000u +
         static_cast<std::uint64_t>(ts.tv_nsec) / 1000u;
}

// A method call whose wait ends, whatever the bus does, when its time is
// up (-ETIMEDOUT) or cancel_fd becomes readable (-ECANCELED): a signal
// ends the run within moments. The bus's greeting and authentication, on a
// connection just opened, happen within the same wait.
int Call(sd_bus* bus, int cancel_fd, std::uint64_t timeout_us, sd_bus_message* m,
         sd_bus_error* error, sd_bus_message** reply) {
  struct State {
    bool done = false;
    int r = 0;
    sd_bus_message* reply = nullptr;
    sd_bus_error* error = nullptr;
  } state;
  state.error = error;
  auto answered = [](sd_bus_message* answer, void* data, sd_bus_error*) -> int {
    State* st = static_cast<State*>(data);
    st->done = true;
    if (sd_bus_message_is_method_error(answer, nullptr)) {
      const sd_bus_error* e = sd_bus_message_get_error(answer);
      sd_bus_error_copy(st->error, e);
      const int errno_value = sd_bus_error_get_errno(e);
      st->r = errno_value > 0 ? -errno_value : -EIO;
    } else {
      st->reply = sd_bus_message_ref(answer);
      st->r = 1;
    }
    return 0;
  };
  const std::uint64_t deadline = MonotonicUs() + timeout_us;
  sd_bus_slot* slot = nullptr;
  int r = sd_bus_call_async(bus, &slot, m, answered, &state, timeout_us);
  if (r < 0) return r;
  while (!state.done) {
    r = sd_bus_process(bus, nullptr);
    if (r < 0) break;
    if (state.done) break;
    const std::uint64_t now = MonotonicUs();
    if (now >= deadline) {
      r = -ETIMEDOUT;
      break;
    }
    if (r > 0) continue;
    // The bus's own time-out may be later than ours, or none (a bus still
    // authenticating): ours bounds the wait either way.
    std::uint64_t until = deadline;
    std::uint64_t bus_until = 0;
    if (sd_bus_get_timeout(bus, &bus_until) > 0 && bus_until < until) until = bus_until;
    const int wait_ms = until <= now ? 0 : static_cast<int>((until - now + 999) / 1000);
    pollfd fds[2] = {{sd_bus_get_fd(bus), static_cast<short>(sd_bus_get_events(bus)), 0},
                     {cancel_fd, POLLIN, 0}};
    if (::poll(fds, cancel_fd >= 0 ? 2 : 1, wait_ms) < 0 && errno != EINTR) {
      r = -errno;
      break;
    }
    if (cancel_fd >= 0 && fds[1].revents != 0) {
      r = -ECANCELED;
      break;
    }
  }
  sd_bus_slot_unref(slot);
  if (!state.done) {
    if (!sd_bus_error_is_set(error)) sd_bus_error_set_errno(error, -r);
    return r;
  }
  *reply = state.reply;
  return state.r;
}

// Sends what is queued, within `limit_ms`, and closes the connection. The
// library's own flush waits without end on a bus that never finished
// authenticating, and takes a signal's interruption for its own.
void CloseBus(sd_bus* bus, int limit_ms) {
  if (bus == nullptr) return;
  const std::uint64_t deadline = MonotonicUs() + static_cast<std::uint64_t>(limit_ms) * 1000u;
  for (;;) {
    const int events = sd_bus_get_events(bus);
    if (events < 0 || (events & POLLOUT) == 0) break;
    const std::uint64_t now = MonotonicUs();
    if (now >= deadline) break;
    if (sd_bus_process(bus, nullptr) > 0) continue;
    pollfd fd = {sd_bus_get_fd(bus), POLLOUT, 0};
    if (::poll(&fd, 1, static_cast<int>((deadline - now + 999) / 1000)) < 0 && errno != EINTR)
      break;
  }
  sd_bus_close_unref(bus);
}

bool TimedOut(int r) { return r == -ETIMEDOUT; }

// Call with the arguments `types` and the rest, on the ModemManager's
// manager object or the bus itself.
template <typename... Args>
int CallMethod(sd_bus* bus, int cancel_fd, std::uint64_t timeout_us, const char* destination,
               const char* path, const char* interface, const char* member,
               sd_bus_error* error, sd_bus_message** reply, const char* types, Args... args) {
  sd_bus_message* m = nullptr;
  int r = sd_bus_message_new_method_call(bus, &m, destination, path, interface, member);
  if (r >= 0 && types != nullptr && *types != '\0') r = sd_bus_message_append(m, types, args...);
  sd_bus_message* answer = nullptr;
  if (r >= 0) r = Call(bus, cancel_fd, timeout_us, m, error, &answer);
  sd_bus_message_unref(m);
  if (reply != nullptr) {
    *reply = answer;
  } else {
    sd_bus_message_unref(answer);
  }
  return r;
}

class BusHold : public ModemManagerHold {
 public:
  BusHold(sd_bus* bus, std::string uid) : m_bus(bus), m_uid(std::move(uid)) {}
  ~BusHold() override {
    // Said outright, so that ModemManager takes the modem back at once,
    // and not waited for: leaving the bus, which follows, ends the
    // inhibition all the same.
    sd_bus_message* m = nullptr;
    if (sd_bus_message_new_method_call(m_bus, &m, kService, kRoot, kService, "InhibitDevice") >= 0 &&
        sd_bus_message_append(m, "sb", m_uid.c_str(), 0) >= 0 &&
        sd_bus_message_set_expect_reply(m, 0) >= 0) {
      sd_bus_send(m_bus, m, nullptr);
    }
    sd_bus_message_unref(m);
    CloseBus(m_bus, 500);
  }

 private:
  sd_bus* m_bus;
  std::string m_uid;
};

}  // namespace

StepAside AskModemManagerToStepAside(const std::string& device, int cancel_fd) {
  StepAside result;
  sd_bus* bus = nullptr;
  if (sd_bus_open_system(&bus) < 0) {
    sd_bus_unref(bus);
    return result;  // no system bus: nothing to ask
  }
  struct Closer {
    sd_bus*& bus;
    // Every call was answered or given up: nothing is left to send.
    ~Closer() { CloseBus(bus, 0); }
  } closer{bus};

  // Asked without waking it: a method call to the name would start it.
  {
    BusError error;
    Reply reply;
    const int r = CallMethod(bus, cancel_fd, kQueryTimeoutUs, "org.freedesktop.DBus",
                             "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                             &error.e, &reply.m, "s", kService);
    int has = 0;
    if (TimedOut(r) || r == -ECANCELED) {
      // A bus that never answers; or the run ends.
      result.answer = TimedOut(r) ? ModemManagerAnswer::kNoAnswer : ModemManagerAnswer::kFailed;
      return result;
    }
    if (r < 0 || sd_bus_message_read(reply.m, "b", &has) < 0) {
      result.answer = ModemManagerAnswer::kNotThere;  // a bus that does not answer
      return result;
    }
    if (!has) return result;
  }

  std::vector<Modem> modems;
  {
    BusError error;
    Reply reply;
    int r = CallMethod(bus, cancel_fd, kQueryTimeoutUs, kService, kRoot,
                       "org.freedesktop.DBus.ObjectManager", "GetManagedObjects", &error.e,
                       &reply.m, "");
    if (r >= 0) r = ReadModems(reply.m, &modems);
    if (r < 0) {
      // Refused or failed, the list says nothing of this port: ModemManager
      // may not manage it at all.
      result.answer =
          TimedOut(r) ? ModemManagerAnswer::kNoAnswer
          : r == -ECANCELED ? ModemManagerAnswer::kFailed
                            : ModemManagerAnswer::kNoList;
      result.error = error.Text(r);
      return result;
    }
  }

  const std::string kernel = KernelName(device);
  const Modem* mine = nullptr;
  for (const Modem& modem : modems) {
    for (const std::string& port : modem.ports)
      if (port == kernel && !modem.device.empty()) mine = &modem;
  }
  if (mine == nullptr) {
    result.answer = ModemManagerAnswer::kNotItsModem;
    return result;
  }
  result.uid = mine->device;
  result.modem = mine->path;

  BusError error;
  const int r = CallMethod(bus, cancel_fd, kInhibitTimeoutUs, kService, kRoot, kService,
                           "InhibitDevice", &error.e, nullptr, "sb", result.uid.c_str(), 1);
  if (r < 0) {
    result.answer = TimedOut(r)          ? ModemManagerAnswer::kNoAnswer
                    : IsRefusal(error.e, r) ? ModemManagerAnswer::kRefused
                                            : ModemManagerAnswer::kFailed;
    result.error = error.Text(r);
    return result;
  }
  result.answer = ModemManagerAnswer::kInhibited;
  result.hold = std::make_unique<BusHold>(bus, result.uid);
  bus = nullptr;  // the hold keeps the connection
  return result;
}

}  // namespace velmo::ports
