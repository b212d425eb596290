/*
 * Writes a port list as text, one JSON object to a line. Each object has the same keys whatever is
 * known: a missing text becomes null and an empty list stays [], so a reader need not test for
 * absent keys. Most values come from the port alone, but the device fields near the end compare it
 * with the rest of the list.
 */
#include "cli/port_list_json.h"

#include <nlohmann/json.hpp>

#include "ports/port_list_format.h"
#include "workbench/report.h"

namespace velmo::cli {

namespace {

using nlohmann::json;

json NullIfEmpty(const std::string& text) { return text.empty() ? json(nullptr) : json(text); }

bool StartsWith(const std::string& s, const char* prefix) {
  // A text shorter than the prefix compares unequal; nothing is read past its end.
  return s.compare(0, std::char_traits<char>::length(prefix), prefix) == 0;
}

}  // namespace

std::string PortListJson(const std::vector<ports::SerialPortInfo>& ports) {
  std::string out;
  for (std::size_t i = 0; i < ports.size(); ++i) {
    const ports::SerialPortInfo& port = ports[i];
    json j;
    j["schema"] = workbench::kJsonSchema;
    j["device"] = port.name;
    // As the line form says it: the kernel's console, "busy" with who holds
    // it, "may_be_busy" with who may (processes this user cannot look
    // into), "free", or not known (Windows).
    j["state"] = port.console                     ? json("console")
                 : port.busy                      ? json("busy")
                 : !port.possible_holders.empty() ? json("may_be_busy")
                 : port.holders_known             ? json("free")
                                                  : json(nullptr);
    auto listed = [](const std::vector<ports::PortHolder>& list) {
      json holders = json::array();
      for (const ports::PortHolder& h : list)
        holders.push_back({{"pid", h.pid}, {"name", NullIfEmpty(h.name)}});
      return holders;
    };
    j["holders"] = listed(port.holders);
    j["possible_holders"] = listed(port.possible_holders);
    j["description"] = NullIfEmpty(port.friendly_name);
    j["kernel"] = NullIfEmpty(port.kernel_name);
    j["driver"] = NullIfEmpty(port.driver);
    // Null needs both ids empty: "1234" and "5678" give "1234:5678", "1234" alone gives "1234:".
    j["usb"] = port.vendor_id.empty() && port.product_id.empty()
                   ? json(nullptr)
                   : json(port.vendor_id + ":" + port.product_id);
    j["manufacturer"] = NullIfEmpty(port.manufacturer);
    j["product"] = NullIfEmpty(port.product);
    j["serial"] = NullIfEmpty(port.serial_number);
    j["location"] = NullIfEmpty(port.usb_location);
    json by_id = json::array(), by_path = json::array(), links = json::array();
    for (const std::string& link : port.stable_names) {
      if (StartsWith(link, "/dev/serial/by-id/")) by_id.push_back(link);
      else if (StartsWith(link, "/dev/serial/by-path/")) by_path.push_back(link);
      else links.push_back(link);
    }
    j["by_id"] = std::move(by_id);
    j["by_path"] = std::move(by_path);
    j["links"] = std::move(links);
    // The other ports of a modem with several: the line form's fields.
    const std::vector<std::size_t> same = ports::SameDevicePorts(ports, i);
    json device_ports = json::array();
    if (same.size() > 1)
      for (std::size_t k : same) device_ports.push_back(ports[k].name);
    j["device_ports"] = std::move(device_ports);
    // Interface 0 is a real number; a negative one becomes null.
    j["interface"] = same.size() > 1 && port.usb_interface >= 0 ? json(port.usb_interface)
                                                               : json(nullptr);
    j["at_port"] = same.size() > 1 ? NullIfEmpty(ports::AtPortText(port.at_port)) : json(nullptr);
    // Indent -1 keeps the object on one line, and newlines inside strings are escaped. Bytes that
    // are not UTF-8 are replaced, where the default handler would throw.
    out += j.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
  }
  return out;
}

}  // namespace velmo::cli
