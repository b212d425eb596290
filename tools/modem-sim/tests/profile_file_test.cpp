// The state file: what is written reads back, and bad files are refused
// with the line at fault.
#include "profile_file.h"

#include <gtest/gtest.h>

namespace {

using velmo::sim::ModemProfile;

TEST(ProfileFile, RoundTrip) {
  ModemProfile p;
  p.echo = false;
  p.verbose = false;
  // 255 is the top of the range for S0; the cases below refuse 256.
  p.s0 = 255;
  p.amp_d = 0;
  p.amp_s = 1;
  p.rate = 28800;
  ModemProfile back;
  std::string error;
  ASSERT_TRUE(velmo::sim::ParseProfile(velmo::sim::FormatProfile(p), &back, &error))
      << error;
  EXPECT_EQ(back, p);
}

TEST(ProfileFile, MissingKeysTakeFactoryValues) {
  ModemProfile p;
  // The 7 must be gone after parsing. A parser that wrote only the keys it found would leave it
  // there. The text also mixes a comment, an empty line and both kinds of line end.
  p.s0 = 7;
  std::string error;
  ASSERT_TRUE(velmo::sim::ParseProfile("# comment\r\n\nrate=2400\r\n", &p, &error))
      << error;
  ModemProfile expected;
  expected.rate = 2400;
  EXPECT_EQ(p, expected);
}

TEST(ProfileFile, BadLinesAreRefusedByNumber) {
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"rate=9600\nspeed=9600\n", "line 2: unknown key \"speed\""},
      {"rate 9600\n", "line 1: expected key=value, got \"rate 9600\""},
      {"rate=1234\n", "line 1: bad value \"1234\" for rate"},
      {"rate=96OO\n", "line 1: bad value \"96OO\" for rate"},
      {"\n\necho=2\n", "line 3: bad value \"2\" for echo"},
      {"s0=256\n", "line 1: bad value \"256\" for s0"},
      {"amp_d=\n", "line 1: bad value \"\" for amp_d"},
      {"amp_s=-1\n", "line 1: bad value \"-1\" for amp_s"},
      {"verbose=1 \n", "line 1: bad value \"1 \" for verbose"},
  };
  for (const auto& c : cases) {
    ModemProfile p;
    // A marker that must outlive the refusal, even in the first case, where a valid line comes
    // before the bad one.
    p.s0 = 42;
    std::string error;
    EXPECT_FALSE(velmo::sim::ParseProfile(c.text, &p, &error)) << c.text;
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(p.s0, 42u) << "a refused file changed the profile";
  }
}

}  // namespace
