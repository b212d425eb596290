// The name of a network serial port: rfc2217://HOST:PORT[?OPTIONS].
//
// HOST is a name, an IPv4 address or an IPv6 address in brackets; PORT is
// the server's TCP port. OPTIONS, joined by '&', are those users of other
// serial tools know:
//   timeout=S        seconds to wait for each reply of the server (default
//                    3; decimals allowed, up to 60)
//   ign_set_control  do not wait for replies to DTR and RTS changes
#pragma once

#include <cstdint>
#include <string>

namespace velmo::serial {

inline constexpr char kScheme[] = "rfc2217://";
inline constexpr std::uint32_t kDefaultReplyTimeoutMs = 3000;
inline constexpr std::uint32_t kMaxReplyTimeoutMs = 60000;

struct Address {
  std::string host;  // as it is looked up: an IPv6 address without brackets
  bool ipv6 = false;
  std::uint16_t port = 0;
  std::uint32_t reply_timeout_ms = kDefaultReplyTimeoutMs;
  bool ignore_control_replies = false;

  // One spelling per server port, for comparing and showing names: the
  // scheme and the host in lower case, no options ("rfc2217://[::1]:2000").
  std::string Canonical() const;
  // "HOST:PORT", the IPv6 address in brackets, for messages.
  std::string HostPort() const;
};

// The name is meant as a network port: it starts with the scheme, in any
// case. Such a name is either parsed or refused, never taken for a path.
bool HasScheme(const std::string& name);

// Parses a network port name. On failure returns false and `error` says
// what is wrong with it, in one line.
bool ParseUrl(const std::string& url, Address* address, std::string* error);

}  // namespace velmo::serial
