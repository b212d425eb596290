/*
 * Turns port records that are already filled in into text, reading only the records and touching
 * no device. FormatPortList walks the list once and builds each line from the escaped name, the
 * state and then key=value fields. An unknown fact is an empty string and its key is dropped, so a
 * reader must look fields up by key, not by position. Ports of one USB device are matched through
 * their shared location string.
 */
#include "ports/port_list_format.h"

#include "base/byte_text.h"
#include "ports/open_failure.h"

namespace velmo::ports {

namespace {

using velmo::base::EscapedText;

// A value as one token, its control bytes escaped (the system's strings
// come from the device: a newline in a product name must not start a line
// of its own); quoted when it has a space, a quote or is empty.
std::string Token(const std::string& raw) {
  const std::string value = base::EscapedText(raw);
  // Escaping comes first, so this test sees the text as it will be printed. FT232R passes bare,
  // while FT232R USB UART gets quotes.
  if (!value.empty() && value.find_first_of(" \"") == std::string::npos) return value;
  std::string out = "\"";
  for (char c : value) {
    // Backslashes are escaped too, or a value ending in one would cancel the closing quote.
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

void Field(std::string* line, const char* key, const std::string& value) {
  if (value.empty()) return;
  *line += ' ';
  *line += key;
  *line += '=';
  *line += Token(value);
}

bool StartsWith(const std::string& s, const std::string& prefix) {
  // compare() clamps the length to the end of s, so a string shorter than the prefix simply
  // compares unequal.
  return s.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

std::string PortDescription(const SerialPortInfo& port) {
  std::string text;
  if (!port.friendly_name.empty()) {
    text = port.friendly_name;
  } else if (!port.product.empty() && !port.manufacturer.empty()) {
    text = port.product + " (" + port.manufacturer + ")";
  } else if (!port.product.empty()) {
    text = port.product;
  } else if (!port.manufacturer.empty()) {
    text = port.manufacturer;
  } else {
    text = port.driver;
  }
  return base::EscapedText(text);
}

std::string PortState(const SerialPortInfo& port) {
  std::string state;
  // Console outranks busy, and it is reported even when holders were not looked for.
  if (port.console) {
    state = "console";
    if (port.busy && !port.holders.empty()) state += " (held by " + HoldersText(port.holders) + ")";
    return state;
  }
  if (port.busy) {
    state = "busy";
    if (!port.holders.empty()) state += " (held by " + HoldersText(port.holders) + ")";
    return state;
  }
  if (!port.possible_holders.empty()) {
    return "may be busy (may be held by " + HoldersText(port.possible_holders) +
           "; `sudo fuser -v " + base::EscapedText(port.name) + "` shows it)";
  }
  return port.holders_known ? "free" : "";
}

std::vector<std::size_t> SameDevicePorts(const std::vector<SerialPortInfo>& ports,
                                         std::size_t i) {
  // Without this, all ports with no location would match each other as one device. The index i
  // must be within ports.
  if (ports[i].usb_location.empty()) return {i};
  std::vector<std::size_t> same;
  for (std::size_t j = 0; j < ports.size(); ++j)
    if (ports[j].usb_location == ports[i].usb_location) same.push_back(j);
  return same;
}

std::string AtPortText(SerialPortInfo::AtPort role) {
  switch (role) {
    case SerialPortInfo::AtPort::kPrimary: return "primary";
    case SerialPortInfo::AtPort::kSecondary: return "secondary";
    case SerialPortInfo::AtPort::kUnknown: break;
  }
  return "";
}

std::string FormatPortList(const std::vector<SerialPortInfo>& ports) {
  if (ports.empty()) return "No serial ports found.\n";
  std::string text;
  for (std::size_t i = 0; i < ports.size(); ++i) {
    const SerialPortInfo& port = ports[i];
    std::string line = base::EscapedText(port.name);
    const std::string state = PortState(port);
    if (!state.empty()) line += " " + state;
    Field(&line, "description", port.friendly_name);
    Field(&line, "kernel", port.kernel_name);
    Field(&line, "driver", port.driver);
    // One id is enough: with only product 6001 known the field reads usb=:6001.
    if (!port.vendor_id.empty() || !port.product_id.empty()) {
      Field(&line, "usb", port.vendor_id + ":" + port.product_id);
    }
    Field(&line, "manufacturer", port.manufacturer);
    Field(&line, "product", port.product);
    Field(&line, "serial", port.serial_number);
    Field(&line, "location", port.usb_location);
    const std::vector<std::size_t> same = SameDevicePorts(ports, i);
    if (same.size() > 1) {
      std::string names;
      for (std::size_t j : same) names += (names.empty() ? "" : ",") + ports[j].name;
      Field(&line, "device-ports", names);
      // Interface 0 is a real number and is printed; a negative value means none is known.
      if (port.usb_interface >= 0) Field(&line, "interface", std::to_string(port.usb_interface));
      // An unknown role gives empty text, so Field leaves at-port out.
      Field(&line, "at-port", AtPortText(port.at_port));
    }
    for (const auto& link : port.stable_names) {
      if (StartsWith(link, "/dev/serial/by-id/")) {
        Field(&line, "by-id", link);
      } else if (StartsWith(link, "/dev/serial/by-path/")) {
        Field(&line, "by-path", link);
      } else {
        Field(&line, "link", link);
      }
    }
    text += line + '\n';
  }
  return text;
}

}  // namespace velmo::ports
