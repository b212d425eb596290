#include "serial/port_name.h"

#include <cctype>

#include "base/byte_text.h"
#include "base/path.h"

namespace velmo::serial {

namespace {

bool AllDigits(const std::string& text) {
  if (text.empty()) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

std::string PortName::SchemeOf(const std::string& text) {
  const std::size_t end = text.find("://");
  if (end == std::string::npos || end == 0) return std::string();
  std::string scheme;
  for (std::size_t i = 0; i < end; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const bool ok = std::isalpha(c) || (i > 0 && (std::isdigit(c) || c == '+' || c == '-' ||
                                                  c == '.'));
    if (!ok) return std::string();
    scheme += static_cast<char>(std::tolower(c));
  }
  return scheme;
}

int ComNameNumber(const std::string& text) {
  std::size_t i = text.rfind("\\\\.\\", 0) == 0 ? 4 : 0;
  // Room for "COM" and at least one digit after the optional prefix, which keeps the unchecked
  // text[i] reads below in range.
  if (text.size() < i + 4) return 0;
  for (const char* p = "COM"; *p; ++p, ++i)
    if (std::toupper(static_cast<unsigned char>(text[i])) != *p) return 0;
  // No leading zero and at most three digits: "COM07" and "COM1000" both give 0.
  if (text[i] < '1' || text[i] > '9' || text.size() - i > 3) return 0;
  int n = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return 0;
    n = n * 10 + (text[i] - '0');
  }
  return n <= 255 ? n : 0;
}

PortName PortName::ComPort(int number, PortSyntax syntax) {
  PortName name;
  if (number < 1 || number > 255) return name;
  name.kind_ = kComKind;
  name.com_number_ = number;
  name.given_ = std::to_string(number);
  name.display_ = "COM" + std::to_string(number);
  if (syntax == PortSyntax::kWindows) {
    name.device_ = name.display_;
    name.canonical_ = name.display_;
  } else {
    name.device_ = "/dev/ttyS" + std::to_string(number - 1);
    name.canonical_ = base::ResolvedPath(name.device_);
  }
  return name;
}

PortName PortName::OfScheme(const std::string& scheme, const std::string& given,
                            const std::string& canonical, const std::string& address) {
  PortName name;
  name.kind_ = scheme;
  name.given_ = given;
  name.display_ = base::EscapedText(given);
  name.device_ = address;
  name.canonical_ = canonical;
  return name;
}

bool PortName::ParseLocal(const std::string& text, PortName* out, std::string* error,
                          PortSyntax syntax) {
  const bool windows = syntax == PortSyntax::kWindows;
  if (text.empty()) {
    *error = "needs a path";
    return false;
  }
  if (AllDigits(text)) {
    int number = 0;
    if (text.size() <= 3)
      for (char c : text) number = number * 10 + (c - '0');
    if (number < 1 || number > 255) {
      *error = "names no COM port: \"" + text + "\" (1 to 255)";
      return false;
    }
    *out = ComPort(number, syntax);
    out->given_ = text;
    return true;
  }
  if (windows) {
    const int number = ComNameNumber(text);
    if (number == 0) {
      *error = "takes a COM port name on Windows (COM7, \\\\.\\COM12), not \"" + text + "\"";
      return false;
    }
    *out = ComPort(number, syntax);
    out->given_ = text;
    return true;
  }
  PortName name;
  name.kind_ = kTtyKind;
  name.given_ = text;
  name.display_ = base::EscapedText(text);
  name.device_ = text;
  name.canonical_ = base::ResolvedPath(text);
  *out = name;
  return true;
}

}  // namespace velmo::serial
