// The PIN file's text: one PIN or a batch by ICCID, and every bad line
// refused by its number without its text (which may hold a PIN).
#include "config/sim/pin_book.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using namespace velmo::config::sim;

bool Parse(const std::string& text, PinSource* out, std::string* error) {
  return PinSource::Parse(text.data(), text.size(), out, error);
}

TEST(PinBook, OnePinServesEveryCard) {
  // The forms are a plain line, one without a newline, one with blanks and a carriage return, one
  // after a comment and a blank line, and one after a byte order mark. The mark is a literal of
  // its own because a hex escape takes in every hex digit that follows, and would swallow 7391.
  for (const char* text : {"7391\n", "7391", "  7391  \r\n", "# the site's card\n\n7391\n",
                           "\xEF\xBB\xBF" "7391\r\n"}) {
    PinSource s;
    std::string error;
    ASSERT_TRUE(Parse(text, &s, &error)) << text << ": " << error;
    EXPECT_FALSE(s.ByCard());
    // An ASSERT, as the next line dereferences the pointer.
    ASSERT_NE(s.For(""), nullptr);
    EXPECT_TRUE(s.For("")->Equals("7391", 4));
    // The pointers are compared, not the digits: both calls must give the same Pin.
    EXPECT_EQ(s.For("89490200001122334455"), s.For(""));
  }
}

TEST(PinBook, BatchPicksThePinByIccid) {
  PinSource s;
  std::string error;
  // Four lines carry an ICCID, but one is commented out, so three cards are expected and the
  // lookup of the fourth gives null.
  ASSERT_TRUE(Parse("# batch of 2027-01\n"
                    "89490200001122334455 7391\n"
                    "\t8949020000112233446\t48201  # 19 digits, the third card\n"
                    "  # 89490200001122334466 1111 (lost)\n"
                    "89490200001122334477 82910374\n",
                    &s, &error))
      << error;
  EXPECT_TRUE(s.ByCard());
  EXPECT_EQ(s.Cards(), 3u);
  EXPECT_TRUE(s.For("89490200001122334455")->Equals("7391", 4));
  EXPECT_TRUE(s.For("8949020000112233446F")->Equals("48201", 5));  // the modem's F padding
  EXPECT_TRUE(s.For("89490200001122334477")->Equals("82910374", 8));
  EXPECT_EQ(s.For("89490200001122334466"), nullptr);
  // A batch needs an ICCID to choose by, so an empty one finds nothing, where a single PIN would
  // be returned.
  EXPECT_EQ(s.For(""), nullptr);
}

TEST(PinBook, BadLinesAreRefusedByNumberWithoutTheirText) {
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"", "no PIN in it"},
      {"# only a comment\n\n", "no PIN in it"},
      {"739\n", "line 1: the PIN is not 4 to 8 digits"},
      {"739155551\n", "line 1: the PIN is not 4 to 8 digits"},
      {"73a1\n", "line 1: the PIN is not 4 to 8 digits"},
      {"7391\n4820\n", "line 2: a second PIN without an ICCID"},
      {"89490200001122334455 7391\n4820\n",
       "line 2: a PIN without an ICCID among lines of ICCID and PIN"},
      {"7391\n89490200001122334455 4820\n",
       "line 2: an ICCID and PIN after a PIN without an ICCID"},
      {"\n\n8949020000 7391\n", "line 3: the ICCID is not 18 to 20 digits"},
      {"89490200001122334455 7391\n89490200001122334455 4820\n",
       "line 2: this ICCID is given twice"},
      {"89490200001122334455 7391 4820\n", "line 1: more than an ICCID and a PIN"},
      {"89490200001122334455 7391#4820\n", "line 1: the PIN is not 4 to 8 digits"},
  };
  for (const auto& c : cases) {
    PinSource s;
    std::string error;
    EXPECT_FALSE(Parse(c.text, &s, &error)) << c.text;
    EXPECT_EQ(error, c.error) << c.text;
    // The comparison above fixes today's wording; these two lines hold the rule itself, should the
    // messages be reworded.
    EXPECT_EQ(error.find("7391"), std::string::npos);
    EXPECT_EQ(error.find("4820"), std::string::npos);
  }
}

TEST(PinBook, PinIsWipedWhenMovedAndShownOnlyMasked) {
  Pin a;
  ASSERT_TRUE(a.Set("7391", 4));
  Pin b(std::move(a));
  // Reading a after the move is meant: Pin's move operations leave the source empty.
  EXPECT_TRUE(a.Empty());
  EXPECT_FALSE(a.Equals("7391", 4));
  EXPECT_TRUE(b.Equals("7391", 4));
  EXPECT_STREQ(Pin::Masked(), "****");
  char command[16];
  EXPECT_TRUE(b.WriteCommand("AT+CPIN=\"", "\"", command, sizeof command));
  EXPECT_STREQ(command, "AT+CPIN=\"7391\"");
  EXPECT_FALSE(b.WriteCommand("AT+CPIN=\"", "\"", command, 14));  // no room for the NUL
  b.Clear();
  EXPECT_TRUE(b.Empty());
  SecretBuffer<8> buffer;
  std::memcpy(buffer.text, "7391", 4);
  buffer.~SecretBuffer<8>();
  EXPECT_EQ(std::string(buffer.text, 4), std::string(4, '\0'));
  // The end of the scope runs the destructor once more, so a new object has to stand in the same
  // place by then.
  new (&buffer) SecretBuffer<8>();
}

}  // namespace
