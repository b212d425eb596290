#include "serial/port_name.h"

#include <cctype>
#include <vector>

#include "serial/byte_text.h"
#include "serial/serial_ops_factory.h"

#ifndef _WIN32
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace velmo {

namespace {

bool AllDigits(const std::string& text) {
  if (text.empty()) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

// "rfc2217" of "rfc2217://host:port"; empty when the text has no scheme.
std::string SchemeOf(const std::string& text) {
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

#ifndef _WIN32
// Joins a path of parts, without "." and "..".
std::string Join(const std::vector<std::string>& parts) {
  std::string path;
  for (const std::string& part : parts) path += "/" + part;
  return path.empty() ? "/" : path;
}

void Push(std::vector<std::string>& parts, const std::string& part) {
  if (part.empty() || part == ".") return;
  if (part == "..") {
    if (!parts.empty()) parts.pop_back();
    return;
  }
  parts.push_back(part);
}

std::vector<std::string> Split(const std::string& path) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t slash = path.find('/', start);
    const std::size_t end = slash == std::string::npos ? path.size() : slash;
    parts.push_back(path.substr(start, end - start));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return parts;
}
#endif

}  // namespace

int ComNameNumber(const std::string& text) {
  std::size_t i = text.rfind("\\\\.\\", 0) == 0 ? 4 : 0;
  if (text.size() < i + 4) return 0;
  for (const char* p = "COM"; *p; ++p, ++i)
    if (std::toupper(static_cast<unsigned char>(text[i])) != *p) return 0;
  if (text[i] < '1' || text[i] > '9' || text.size() - i > 3) return 0;
  int n = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return 0;
    n = n * 10 + (text[i] - '0');
  }
  return n <= 255 ? n : 0;
}

std::string ResolvedPath(const std::string& path) {
#ifdef _WIN32
  return path;
#else
  // By lstat and readlink, one part at a time, not by realpath(): the
  // fake /dev of the port tests (umockdev) does not follow realpath.
  std::vector<std::string> todo = Split(path);
  std::vector<std::string> done;
  if (path.empty() || path[0] != '/') {
    char cwd[PATH_MAX];
    if (::getcwd(cwd, sizeof cwd) != nullptr) {
      std::vector<std::string> base = Split(cwd);
      base.insert(base.end(), todo.begin(), todo.end());
      todo = base;
    }
  }
  int links = 0;
  for (std::size_t i = 0; i < todo.size(); ++i) {
    const std::string& part = todo[i];
    if (part.empty() || part == "." || part == "..") {
      Push(done, part);
      continue;
    }
    done.push_back(part);
    const std::string here = Join(done);
    struct stat st {};
    if (::lstat(here.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) continue;
    if (++links > 40) break;  // a loop of links: leave the rest as it is
    std::vector<char> target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1);
    const ssize_t n = ::readlink(here.c_str(), target.data(), target.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= target.size()) continue;
    const std::string link(target.data(), static_cast<std::size_t>(n));
    done.pop_back();
    if (link[0] == '/') done.clear();
    // The link's parts go in front of what is left.
    std::vector<std::string> rest = Split(link);
    rest.insert(rest.end(), todo.begin() + static_cast<long>(i) + 1, todo.end());
    todo.assign(todo.begin(), todo.begin() + static_cast<long>(i) + 1);
    todo.insert(todo.end(), rest.begin(), rest.end());
  }
  return Join(done);
#endif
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
    name.canonical_ = ResolvedPath(name.device_);
  }
  return name;
}

PortName PortName::OfScheme(const std::string& scheme, const std::string& given,
                            const std::string& canonical, const std::string& address) {
  PortName name;
  name.kind_ = scheme;
  name.given_ = given;
  name.display_ = EscapedText(given);
  name.device_ = address;
  name.canonical_ = canonical;
  return name;
}

bool PortName::Parse(const std::string& text, PortName* out, std::string* error,
                     PortSyntax syntax) {
  const bool windows = syntax == PortSyntax::kWindows;
  if (text.empty()) {
    *error = "needs a path";
    return false;
  }
  const std::string scheme = SchemeOf(text);
  if (!scheme.empty()) {
    const PortKind* kind = FindPortKind(scheme);
    if (kind == nullptr || kind->parse == nullptr) {
      *error = "names an unknown kind of port: \"" + text + "\" (this build opens " +
               (windows ? "COM ports" : "COM ports and tty paths") + ")";
      return false;
    }
    return kind->parse(text, out, error);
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
  name.display_ = EscapedText(text);
  name.device_ = text;
  name.canonical_ = ResolvedPath(text);
  *out = name;
  return true;
}

}  // namespace velmo
