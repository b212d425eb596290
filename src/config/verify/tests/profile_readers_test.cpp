// The verification's readers on answers as modems of different families
// send them: the raw bytes of a bare AT, and the layouts of AT&V.
#include "config/verify/profile_readers.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace velmo::config::verify;

TEST(VerifyReaders, EchoFromTheRawAnswerToAT) {
  const struct {
    const char* raw;
    Echo echo;
    const char* final_line;
  } cases[] = {
      {"\r\nOK\r\n", Echo::kOff, "OK"},
      {"AT\r\r\nOK\r\n", Echo::kOn, "OK"},
      {"at\r\r\nOK\r\n", Echo::kOn, "OK"},
      {"AT\r\nOK\r\n", Echo::kOn, "OK"},             // no blank line between
      {"\r\nRDY\r\nAT\r\r\nOK\r\n", Echo::kOn, "OK"}, // an announcement first
      {"\r\n+CPIN: READY\r\n\r\nOK\r\n", Echo::kOff, "OK"},
      {"\r\nok\r\n", Echo::kOff, "ok"},
      {"AT\r\r\nERROR\r\n", Echo::kUnknown, "ERROR"},  // an error tells nothing
      {"AT\r", Echo::kUnknown, ""},                     // echo without an answer
      {"", Echo::kUnknown, ""},
      {"\r\nOK", Echo::kUnknown, ""},                   // the line never ended
      {"\xC1\xD4\x8D", Echo::kUnknown, ""},             // the wrong rate
      {"ATE\r\r\nOK\r\n", Echo::kOff, "OK"},            // not our command
  };
  for (const auto& c : cases) {
    const EchoReading r = ReadEcho(c.raw);
    EXPECT_EQ(r.echo, c.echo) << ::testing::PrintToString(std::string(c.raw));
    EXPECT_EQ(r.final_line, c.final_line) << ::testing::PrintToString(std::string(c.raw));
  }
  EXPECT_TRUE(EndsInFinalCode("AT\r\r\nOK\r"));
  EXPECT_FALSE(EndsInFinalCode("AT\r\r\nOK"));
  EXPECT_FALSE(EndsInFinalCode("AT\r\r\n+CPIN: READY\r\n"));
}

TEST(VerifyReaders, ProfileFlagsOfTheActiveProfile) {
  const struct {
    const char* family;
    Lines lines;
    int amp_d, amp_s;
  } cases[] = {
      {"one line per profile",
       {"ACTIVE PROFILE:", "E0 V1 &D0 &S0 S0:001 +IPR:9600", "STORED PROFILE 0:",
        "E1 V1 &D2 &S1 S0:000 +IPR:115200"},
       0, 0},
      {"the stored profile first",
       {"STORED PROFILE 0:", "E1 Q0 V1 &D2 &S1", "ACTIVE PROFILE:", "E0 Q0 V1 &D0 &S0"},
       0, 0},
      {"several lines per profile, two stored",
       {"ACTIVE PROFILE:", "E0 Q0 V1 X4 &C1 &D2 &S1", "S00:001 S02:043 S03:013",
        "+IPR: 9600", "STORED PROFILE 0:", "E0 Q0 V1 X4 &C1 &D0 &S0",
        "STORED PROFILE 1:", "E1 Q0 V1 X4 &C1 &D0 &S0"},
       2, 1},
      {"settings in use only, one a line with a colon",
       {"&C: 1", "&D: 0", "&F: 0", "&W: 0", "E: 0", "Q: 0", "V: 1", "S0: 1"}, 0, -1},
      {"settings in use only, one long line",
       {"&C1 &D0 &S0 E0 Q0 V1 X4 S0:1 S3:13 S4:10"}, 0, 0},
      {"header and settings on one line",
       {"ACTIVE PROFILE: E0 V1 &D0 &S0", "STORED PROFILE 0: E1 V1 &D2 &S1"}, 0, 0},
      {"lower case", {"active profile:", "e0 v1 &d0 &s0"}, 0, 0},
      {"no &S shown", {"ACTIVE PROFILE:", "E0 Q0 V1 &C1 &D0"}, 0, -1},
      {"neither shown", {"ACTIVE PROFILE:", "E0 Q0 V1 X4"}, -1, -1},
      {"only a stored profile", {"STORED PROFILE 0:", "E0 &D0 &S0"}, -1, -1},
      {"nothing", {}, -1, -1},
  };
  for (const auto& c : cases) {
    const ProfileFlags f = ReadProfileFlags(c.lines);
    EXPECT_EQ(f.amp_d, c.amp_d) << c.family;
    EXPECT_EQ(f.amp_s, c.amp_s) << c.family;
  }
}

}  // namespace
