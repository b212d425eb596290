// The order of the port list, the same on every system.
#include <algorithm>
#include <cctype>

#include "ports/port_list.h"

namespace velmo::ports {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

char Folded(char c) {
  return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

bool OnUsb(const SerialPortInfo& port) {
  return !port.vendor_id.empty() || !port.usb_location.empty();
}

}  // namespace

bool NaturalLess(const std::string& a, const std::string& b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (IsDigit(a[i]) && IsDigit(b[j])) {
      // Compare the two numbers by value: skip leading zeros, then the
      // longer run is the larger, then digit by digit.
      size_t ei = i, ej = j;
      while (ei < a.size() && IsDigit(a[ei])) ++ei;
      while (ej < b.size() && IsDigit(b[ej])) ++ej;
      size_t si = i, sj = j;
      while (si + 1 < ei && a[si] == '0') ++si;
      while (sj + 1 < ej && b[sj] == '0') ++sj;
      if (ei - si != ej - sj) return ei - si < ej - sj;
      const int c = a.compare(si, ei - si, b, sj, ej - sj);
      if (c != 0) return c < 0;
      i = ei;
      j = ej;
      continue;
    }
    const char ca = Folded(a[i]), cb = Folded(b[j]);
    if (ca != cb) return static_cast<unsigned char>(ca) < static_cast<unsigned char>(cb);
    ++i;
    ++j;
  }
  if ((a.size() - i) != (b.size() - j)) return (a.size() - i) < (b.size() - j);
  // Equal but for case or leading zeros: fall back to bytes, for a strict order.
  return a < b;
}

bool PortOrderLess(const SerialPortInfo& a, const SerialPortInfo& b) {
  const bool usb_a = OnUsb(a), usb_b = OnUsb(b);
  if (usb_a != usb_b) return usb_a;
  return NaturalLess(a.name, b.name);
}

void SortPorts(std::vector<SerialPortInfo>* ports) {
  std::sort(ports->begin(), ports->end(), PortOrderLess);
}

}  // namespace velmo::ports
