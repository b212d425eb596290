#include "serial/rfc2217_url.h"

#include <cctype>
#include <cstring>

namespace velmo::serial {

namespace {

constexpr char kForm[] = " (the form is rfc2217://HOST:PORT[?timeout=S&ign_set_control])";

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// An empty string is refused, so a missing port, number or IPv4 part fails here without a test of
// its own.
bool AllDigits(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

// The value of a string of at most nine digits (checked by the caller).
std::uint32_t Decimal(const std::string& digits) {
  std::uint32_t value = 0;
  // Nine digits make at most 999999999, which fits 32 bits. Callers test AllDigits and the length
  // earlier in the same condition or function, and that order has to stay.
  for (char c : digits) value = value * 10 + static_cast<std::uint32_t>(c - '0');
  return value;
}

// Four decimal parts of 0..255, no leading zeros (which some resolvers read
// as octal).
bool IsIpv4(const std::string& s) {
  int parts = 0;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = s.find('.', start);
    const std::string part = s.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    // A trailing dot, as in "1.2.3.4.", leaves an empty last part, which AllDigits refuses.
    if (!AllDigits(part) || part.size() > 3 || (part.size() > 1 && part[0] == '0') ||
        Decimal(part) > 255)
      return false;
    ++parts;
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  return parts == 4;
}

// Groups of up to four hex digits between colons, at most one "::", eight
// groups without it; the last two groups may be an IPv4 address.
bool IsIpv6(const std::string& s) {
  const std::size_t gap = s.find("::");
  // The search resumes one character after the first "::", so that ":::" counts as two and is
  // refused.
  if (gap != std::string::npos && s.find("::", gap + 1) != std::string::npos) return false;
  int groups = 0;
  std::size_t i = 0;
  while (i < s.size()) {
    if (i == gap) {
      i += 2;
      continue;
    }
    if (s[i] == ':') {
      if (i == 0 || i + 1 == s.size()) return false;  // a lone leading or trailing colon
      ++i;
      continue;
    }
    std::size_t end = s.find(':', i);
    if (end == std::string::npos) end = s.size();
    const std::string group = s.substr(i, end - i);
    if (end == s.size() && group.find('.') != std::string::npos) {
      if (!IsIpv4(group)) return false;
      groups += 2;
    } else {
      if (group.empty() || group.size() > 4) return false;
      for (char c : group)
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
      ++groups;
    }
    i = end;
  }
  // With "::" at most seven groups may be written, so it always stands for at least one group of
  // zeros. "::" alone counts 0 and passes.
  return gap == std::string::npos ? groups == 8 : groups < 8;
}

// Labels that are each a number in C's notations (decimal, 0 octal, 0x
// hex), joined by dots.
bool AllNumbers(const std::string& s) {
  if (s.empty()) return false;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = s.find('.', start);
    std::string label = Lower(s.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
    if (label.size() >= 2 && label[0] == '0' && label[1] == 'x') {
      for (std::size_t i = 2; i < label.size(); ++i)
        if (!std::isxdigit(static_cast<unsigned char>(label[i]))) return false;
    } else if (!AllDigits(label)) {
      return false;
    }
    if (dot == std::string::npos) return true;
    start = dot + 1;
  }
}

// Labels of letters, digits, '-' and '_', joined by dots.
bool IsHostName(const std::string& s) {
  if (s.empty() || s.size() > 253 || s.front() == '.' || s.back() == '.') return false;
  // Length of the label being read. A dot that meets 0 here is the second of two in a row, as in
  // "a..b".
  std::size_t label = 0;
  for (char c : s) {
    if (c == '.') {
      if (label == 0) return false;
      label = 0;
      continue;
    }
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') return false;
    if (++label > 63) return false;
  }
  return true;
}

// Seconds with at most three decimals, to ms.
bool ParseSeconds(const std::string& s, std::uint32_t* ms) {
  const std::size_t dot = s.find('.');
  const std::string whole = s.substr(0, dot);
  const std::string fraction = dot == std::string::npos ? std::string() : s.substr(dot + 1);
  // Digits are needed on both sides of a dot: ".5" and "5." are refused. The caller checks the
  // range, as up to 999.999 passes here.
  if (!AllDigits(whole) || whole.size() > 3) return false;
  if (dot != std::string::npos && (!AllDigits(fraction) || fraction.size() > 3)) return false;
  std::uint32_t value = Decimal(whole) * 1000;
  std::uint32_t scale = 100;
  for (char c : fraction) {
    // "1.25" gives 1000 + 2 * 100 + 5 * 10 = 1250. Three decimals at most keep scale at 1 or more
    // for each digit used.
    value += static_cast<std::uint32_t>(c - '0') * scale;
    scale /= 10;
  }
  *ms = value;
  return true;
}

// What is wrong with a name, as it reads after the name of what gave it:
// '@' stands for the part at fault, '#' for the whole name.
const char* Check(const std::string& url, Address* a, std::string* part) {
  if (!HasScheme(url)) return "does not start with rfc2217://: \"#\"";
  std::string rest = url.substr(std::strlen(kScheme));
  std::string query;
  const std::size_t question = rest.find('?');
  if (question != std::string::npos) {
    query = rest.substr(question + 1);
    rest.erase(question);
  }
  if (!rest.empty() && rest.back() == '/') rest.pop_back();  // as links are often written

  std::string port;
  if (!rest.empty() && rest[0] == '[') {
    const std::size_t close = rest.find(']');
    if (close == std::string::npos)
      return "has an IPv6 address without its closing bracket: \"#\"";
    a->host = rest.substr(1, close - 1);
    a->ipv6 = true;
    *part = a->host;
    if (!IsIpv6(a->host)) return "has \"@\" in brackets, which is not an IPv6 address: \"#\"";
    if (close + 1 >= rest.size() || rest[close + 1] != ':')
      return "names no TCP port after the host: \"#\"";
    port = rest.substr(close + 2);
  } else {
    const std::size_t colon = rest.rfind(':');
    if (colon == std::string::npos) return "names no TCP port after the host: \"#\"";
    a->host = rest.substr(0, colon);
    port = rest.substr(colon + 1);
    if (a->host.empty()) return "names no host: \"#\"";
    *part = a->host + "]:" + port;
    if (a->host.find(':') != std::string::npos)
      return "has an IPv6 address without brackets: \"#\"; write rfc2217://[@";
    *part = a->host;
    // Every label a number (decimal, octal or hex): the resolver reads it
    // as an IPv4 address in one of its short forms ("127.1", "0x7f.0.0.1",
    // "0177.0.0.1"), never as a name. Only the four decimal parts are
    // taken, so that one address has one spelling.
    if (AllNumbers(a->host) ? !IsIpv4(a->host) : !IsHostName(a->host))
      return "has \"@\" for its host, which is not a host name or an IPv4 address: \"#\"";
  }
  if (!AllDigits(port) || port.size() > 5 || Decimal(port) == 0 || Decimal(port) > 65535)
    return "names no TCP port from 1 to 65535: \"#\"";
  a->port = static_cast<std::uint16_t>(Decimal(port));

  bool seen_timeout = false, seen_ignore = false;
  std::size_t start = 0;
  while (question != std::string::npos && start <= query.size()) {
    std::size_t amp = query.find('&', start);
    if (amp == std::string::npos) amp = query.size();
    *part = query.substr(start, amp - start);
    start = amp + 1;
    const std::size_t eq = part->find('=');
    const std::string key = part->substr(0, eq);
    if (key == "timeout") {
      if (seen_timeout) return "gives timeout twice: \"#\"";
      seen_timeout = true;
      if (eq == std::string::npos || !ParseSeconds(part->substr(eq + 1), &a->reply_timeout_ms) ||
          a->reply_timeout_ms == 0 || a->reply_timeout_ms > kMaxReplyTimeoutMs)
        return "gives a timeout that is not seconds above 0 and up to 60: \"#\"";
    } else if (key == "ign_set_control") {
      if (seen_ignore) return "gives ign_set_control twice: \"#\"";
      if (eq != std::string::npos)
        return "gives ign_set_control a value, which it takes none of: \"#\"";
      seen_ignore = true;
      a->ignore_control_replies = true;
    } else {
      return "has an option rfc2217:// ports do not know, \"@\": \"#\"";
    }
  }
  return nullptr;
}

}  // namespace

bool HasScheme(const std::string& name) {
  const std::size_t n = std::strlen(kScheme);
  // Only the name is lowered, so kScheme itself must stay in lower case.
  return name.size() >= n && Lower(name.substr(0, n)) == kScheme;
}

std::string Address::HostPort() const {
  return (ipv6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

std::string Address::Canonical() const { return kScheme + Lower(HostPort()); }

// Either pointer may be null. The address is left alone on failure, and the error on success.
bool ParseUrl(const std::string& url, Address* address, std::string* error) {
  Address a;
  std::string part;
  const char* wrong = Check(url, &a, &part);
  if (wrong == nullptr) {
    if (address) *address = a;
    return true;
  }
  if (error) {
    error->clear();
    for (const char* c = wrong; *c; ++c)
      *error += *c == '@' ? part : *c == '#' ? url : std::string(1, *c);
    *error += kForm;
  }
  return false;
}

}  // namespace velmo::serial
