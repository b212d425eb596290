/*
 * Takes USB vendor id, product id and serial number out of the id strings Windows gives a device.
 * The two ids are searched for by their key in both strings, while the serial number comes from
 * the instance id alone, whose layout depends on the bus named before its first backslash. What is
 * not found stays empty.
 */
#include "ports/windows_device_ids.h"

#include <cctype>
#include <vector>

namespace velmo::ports {

namespace {

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The four hex digits after `key` ("VID_") in `id`, lower case; empty when none.
std::string HexAfter(const std::string& id, const std::string& key) {
  // Only the copy is upper-cased, so `key` must be given in upper case; offsets fit both strings.
  const std::string upper = Upper(id);
  size_t at = upper.find(key);
  while (at != std::string::npos) {
    const size_t start = at + key.size();
    // "USB\VID_04" has 10 characters and its digits start at 8: 12 > 10, so it is passed over.
    if (start + 4 <= id.size()) {
      bool hex = true;
      for (size_t i = start; i < start + 4; ++i) {
        hex = hex && std::isxdigit(static_cast<unsigned char>(id[i]));
      }
      if (hex) return Lower(id.substr(start, 4));
    }
    at = upper.find(key, at + 1);
  }
  return {};
}

std::vector<std::string> Split(const std::string& s, char sep) {
  // There is at least one part, even for an empty string, so the caller may use front().
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t at = s.find(sep, start);
    parts.push_back(s.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) return parts;
    start = at + 1;
  }
}

}  // namespace

WindowsDeviceIds ParseWindowsDeviceIds(const std::string& hardware_id,
                                       const std::string& instance_id) {
  WindowsDeviceIds ids;
  // The hardware id comes first; the instance id only fills what is still empty.
  for (const std::string* id : {&hardware_id, &instance_id}) {
    if (ids.vendor_id.empty()) ids.vendor_id = HexAfter(*id, "VID_");
    if (ids.product_id.empty()) ids.product_id = HexAfter(*id, "PID_");
  }
  const std::vector<std::string> parts = Split(instance_id, '\\');
  const std::string bus = Upper(parts.front());
  if (bus == "USB" && parts.size() == 3 && Upper(parts[1]).find("&MI_") == std::string::npos &&
      !parts[2].empty() && parts[2].find('&') == std::string::npos) {
    ids.serial_number = parts[2];
  } else if (bus == "FTDIBUS" && parts.size() >= 2) {
    const std::vector<std::string> fields = Split(parts[1], '+');
    // "VID_0403+PID_6001+A10K3ZQBA" has the serial third; dropping the port letter gives A10K3ZQB.
    // A single character would leave nothing, so it is not taken.
    if (fields.size() >= 3 && fields[2].size() > 1) {
      ids.serial_number = fields[2].substr(0, fields[2].size() - 1);
    }
  }
  return ids;
}

}  // namespace velmo::ports
