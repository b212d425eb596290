#include "ports/port_list_format.h"

namespace {

// A value as one token: quoted when it has a space, a quote or is empty.
std::string Token(const std::string& value) {
  if (!value.empty() && value.find_first_of(" \t\"") == std::string::npos) return value;
  std::string out = "\"";
  for (char c : value) {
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
  return s.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

std::string PortDescription(const SerialPortInfo& port) {
  if (!port.friendly_name.empty()) return port.friendly_name;
  if (!port.product.empty() && !port.manufacturer.empty()) {
    return port.product + " (" + port.manufacturer + ")";
  }
  if (!port.product.empty()) return port.product;
  if (!port.manufacturer.empty()) return port.manufacturer;
  return port.driver;
}

std::string FormatPortList(const std::vector<SerialPortInfo>& ports) {
  if (ports.empty()) return "No serial ports found.\n";
  std::string text;
  for (const auto& port : ports) {
    std::string line = port.name;
    if (port.busy) {
      line += " busy";
      if (!port.holders.empty()) {
        line += " (held by ";
        for (size_t i = 0; i < port.holders.size(); ++i) {
          if (i > 0) line += ", ";
          line += std::to_string(port.holders[i].pid);
          if (!port.holders[i].name.empty()) line += ' ' + port.holders[i].name;
        }
        line += ')';
      }
    } else if (port.holders_known) {
      line += " free";
    }
    Field(&line, "description", port.friendly_name);
    Field(&line, "kernel", port.kernel_name);
    Field(&line, "driver", port.driver);
    if (!port.vendor_id.empty() || !port.product_id.empty()) {
      Field(&line, "usb", port.vendor_id + ":" + port.product_id);
    }
    Field(&line, "manufacturer", port.manufacturer);
    Field(&line, "product", port.product);
    Field(&line, "serial", port.serial_number);
    Field(&line, "location", port.usb_location);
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
