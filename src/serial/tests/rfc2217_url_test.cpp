#include "serial/rfc2217_url.h"

#include <gtest/gtest.h>

namespace velmo::serial {
namespace {

// One accepted name and the address expected from it. The host keeps the letter case given and
// loses the IPv6 brackets; the canonical form is in lower case, has the brackets back, and leaves
// out a trailing slash and the options.
struct Accepted {
  const char* url;
  const char* host;
  bool ipv6;
  unsigned port;
  std::uint32_t timeout_ms;
  bool ignore_control;
  const char* canonical;
};

TEST(Rfc2217Url, AcceptedForms) {
  // The timeout is given in seconds and may have a fraction: 0.25 becomes 250 ms, and without one
  // it is 3000. The long IPv6 form shows that zeros are not shortened, so two spellings of one
  // address keep different canonical names.
  const Accepted cases[] = {
      {"rfc2217://localhost:2000", "localhost", false, 2000, 3000, false, "rfc2217://localhost:2000"},
      {"rfc2217://127.0.0.1:7001", "127.0.0.1", false, 7001, 3000, false, "rfc2217://127.0.0.1:7001"},
      {"RFC2217://Cabinet-7.Substation.example:65535", "Cabinet-7.Substation.example", false, 65535,
       3000, false, "rfc2217://cabinet-7.substation.example:65535"},
      {"rfc2217://[::1]:2000", "::1", true, 2000, 3000, false, "rfc2217://[::1]:2000"},
      {"rfc2217://[FE80::1:2]:1", "FE80::1:2", true, 1, 3000, false, "rfc2217://[fe80::1:2]:1"},
      {"rfc2217://[2001:db8:0:0:0:0:0:1]:4001", "2001:db8:0:0:0:0:0:1", true, 4001, 3000, false,
       "rfc2217://[2001:db8:0:0:0:0:0:1]:4001"},
      {"rfc2217://[::ffff:192.0.2.1]:23", "::ffff:192.0.2.1", true, 23, 3000, false,
       "rfc2217://[::ffff:192.0.2.1]:23"},
      {"rfc2217://host:2000/", "host", false, 2000, 3000, false, "rfc2217://host:2000"},
      {"rfc2217://host:2000?timeout=10", "host", false, 2000, 10000, false, "rfc2217://host:2000"},
      {"rfc2217://host:2000?timeout=0.25", "host", false, 2000, 250, false, "rfc2217://host:2000"},
      {"rfc2217://host:2000?timeout=60", "host", false, 2000, 60000, false, "rfc2217://host:2000"},
      {"rfc2217://host:2000?ign_set_control", "host", false, 2000, 3000, true, "rfc2217://host:2000"},
      {"rfc2217://host:2000/?ign_set_control&timeout=1.5", "host", false, 2000, 1500, true,
       "rfc2217://host:2000"},
      {"rfc2217://10.0.0.254:2001?timeout=5&ign_set_control", "10.0.0.254", false, 2001, 5000, true,
       "rfc2217://10.0.0.254:2001"},
  };
  for (const Accepted& c : cases) {
    SCOPED_TRACE(c.url);
    Address a;
    std::string error;
    ASSERT_TRUE(ParseUrl(c.url, &a, &error)) << error;
    EXPECT_TRUE(HasScheme(c.url));
    EXPECT_EQ(a.host, c.host);
    EXPECT_EQ(a.ipv6, c.ipv6);
    EXPECT_EQ(a.port, c.port);
    EXPECT_EQ(a.reply_timeout_ms, c.timeout_ms);
    EXPECT_EQ(a.ignore_control_replies, c.ignore_control);
    EXPECT_EQ(a.Canonical(), c.canonical);
  }
}

// The refused forms and their texts are in the port name's table
// (port_name_test.cpp); here the one thing only the address shows.
TEST(Rfc2217Url, ARefusedNameLeavesTheAddressAlone) {
  Address a;
  // A value the name would replace with 2000 if parsing wrote to the address as it went. The host
  // and port are well formed, and the refusal comes only from the timeout at the end.
  a.port = 1234;
  std::string error;
  EXPECT_FALSE(ParseUrl("rfc2217://host:2000?timeout=0", &a, &error));
  EXPECT_EQ(a.port, 1234);
  EXPECT_EQ(a.reply_timeout_ms, kDefaultReplyTimeoutMs);
}

TEST(Rfc2217Url, SchemeIsRecognisedWhateverTheRestIs) {
  EXPECT_TRUE(HasScheme("Rfc2217://x"));
  EXPECT_TRUE(HasScheme("rfc2217://"));
  // Both slashes are needed, but nothing has to follow them, and the letter case does not matter.
  EXPECT_FALSE(HasScheme("rfc2217:/x:1"));
  EXPECT_FALSE(HasScheme("/dev/ttyUSB0"));
  EXPECT_FALSE(HasScheme("COM7"));
}

}  // namespace
}  // namespace velmo::serial
