// ModemManager on the system bus, through sd-bus.
#include <systemd/sd-bus.h>

#include <cerrno>
#include <cstring>
#include <set>

#include "ports/device_names.h"
#include "ports/modem_manager.h"

namespace velmo {

namespace {

constexpr const char kService[] = "org.freedesktop.ModemManager1";
constexpr const char kRoot[] = "/org/freedesktop/ModemManager1";
constexpr const char kModemInterface[] = "org.freedesktop.ModemManager1.Modem";
// A modem's ports close before InhibitDevice returns; the queries are quick.
constexpr std::uint64_t kQueryTimeoutUs = 3 * 1000 * 1000;
constexpr std::uint64_t kInhibitTimeoutUs = 10 * 1000 * 1000;

struct BusError {
  sd_bus_error e = SD_BUS_ERROR_NULL;
  ~BusError() { sd_bus_error_free(&e); }
  std::string Text(int r) const {
    if (sd_bus_error_is_set(&e)) return std::string(e.name) + ": " + (e.message ? e.message : "");
    return std::strerror(-r);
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

class BusHold : public ModemManagerHold {
 public:
  BusHold(sd_bus* bus, std::string uid) : m_bus(bus), m_uid(std::move(uid)) {}
  ~BusHold() override {
    // Said outright, so that ModemManager takes the modem back at once;
    // leaving the bus would end the inhibition all the same.
    sd_bus_set_method_call_timeout(m_bus, kQueryTimeoutUs);
    sd_bus_call_method(m_bus, kService, kRoot, kService, "InhibitDevice", nullptr, nullptr, "sb",
                       m_uid.c_str(), 0);
    sd_bus_flush_close_unref(m_bus);
  }

 private:
  sd_bus* m_bus;
  std::string m_uid;
};

}  // namespace

StepAside AskModemManagerToStepAside(const std::string& device) {
  StepAside result;
  sd_bus* bus = nullptr;
  if (sd_bus_open_system(&bus) < 0) {
    sd_bus_unref(bus);
    return result;  // no system bus: nothing to ask
  }
  struct Closer {
    sd_bus*& bus;
    ~Closer() {
      if (bus != nullptr) sd_bus_flush_close_unref(bus);
    }
  } closer{bus};
  sd_bus_set_method_call_timeout(bus, kQueryTimeoutUs);

  // Asked without waking it: a method call to the name would start it.
  {
    BusError error;
    Reply reply;
    const int r = sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                     "org.freedesktop.DBus", "NameHasOwner", &error.e, &reply.m,
                                     "s", kService);
    int has = 0;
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
    int r = sd_bus_call_method(bus, kService, kRoot, "org.freedesktop.DBus.ObjectManager",
                               "GetManagedObjects", &error.e, &reply.m, "");
    if (r >= 0) r = ReadModems(reply.m, &modems);
    if (r < 0) {
      result.answer = IsRefusal(error.e, r) ? ModemManagerAnswer::kRefused
                                            : ModemManagerAnswer::kFailed;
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

  sd_bus_set_method_call_timeout(bus, kInhibitTimeoutUs);
  BusError error;
  const int r = sd_bus_call_method(bus, kService, kRoot, kService, "InhibitDevice", &error.e,
                                   nullptr, "sb", result.uid.c_str(), 1);
  if (r < 0) {
    result.answer = IsRefusal(error.e, r) ? ModemManagerAnswer::kRefused
                                          : ModemManagerAnswer::kFailed;
    result.error = error.Text(r);
    return result;
  }
  result.answer = ModemManagerAnswer::kInhibited;
  result.hold = std::make_unique<BusHold>(bus, result.uid);
  bus = nullptr;  // the hold keeps the connection
  return result;
}

}  // namespace velmo
