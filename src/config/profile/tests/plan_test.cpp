/*
 * Checks the plan from the modem's raw lines to the printed text, along with the helpers that
 * compare answers and check commands. The table tests feed readings to MakePlan and compare what
 * PlanLine prints, so parsing, judging and wording are covered together. No modem is involved: the
 * answers are written out as lines. The last test calls AnswerShows and CommandFault directly,
 * mostly at their limits.
 */
#include "config/profile/plan.h"

#include <gtest/gtest.h>

namespace velmo::config::profile {
namespace {

using Lines = std::vector<std::string>;

// Both sections hold the same wanted values, so a case built on this differs from "as wanted" only
// through its other readings or its target rate.
const Lines kConfigured = {"ACTIVE PROFILE:", "E0 V1 &D0 &S0 S0:001 +IPR:9600 +CBST:71,0,1",
                           "STORED PROFILE 0:", "E0 V1 &D0 &S0 S0:001 +IPR:9600 +CBST:71,0,1"};

// One line for each entry, in the plan's order, so a comparison also catches a missing, extra or
// misplaced entry.
std::string Lines_(const Plan& plan) {
  std::string out;
  for (const PlanEntry& e : plan.entries) out += PlanLine(e) + "\n";
  return out;
}

// One added setting, bearer, is judged beside the five fixed ones, so each expected text has six
// lines. Where the query is refused, bearer stays unread although AT&V shows it active: only rate,
// S0 and the other fixed settings take their active value from AT&V.
TEST(Plan, SettingsAsWantedToChangeOrUnread) {
  const std::vector<AddedSetting> bearer = {Bearer("71,0,1")};
  const struct {
    const char* name;
    // In the order rate, S0, AT&V's lines, then one list of answer lines for each added setting;
    // here that is the bearer's alone.
    PlanReadings readings;
    const char* lines;
    // Stated apart from the text, so the flag is checked on its own and not derived from the
    // printed lines.
    bool changed;
  } cases[] = {
      {"all as wanted, in use and stored",
       {9600, 1, kConfigured, {{"+CBST: 71,0,1", "OK"}}},
       "rate: as wanted\necho: as wanted\n&D: as wanted\n&S: as wanted\nS0: as wanted\n"
       "bearer: as wanted\n",
       false},
      {"a factory modem",
       {9600, 0,
        {"ACTIVE PROFILE:", "E1 V1 &D2 &S0 S0:000 +IPR:9600", "STORED PROFILE 0:",
         "E1 V1 &D2 &S0 S0:000 +IPR:9600"},
        {{"+CBST: 7,0,1", "OK"}}},
       "rate: as wanted\necho: on -> off\n&D: 2 -> 0\n&S: as wanted\nS0: 0 -> 1\n"
       "bearer: 7,0,1 -> 71,0,1\n",
       true},
      {"in use as wanted, not stored",
       {9600, 1,
        {"ACTIVE PROFILE:", "E0 V1 &D0 &S0 S0:001 +IPR:9600 +CBST:71,0,1", "STORED PROFILE 0:",
         "E0 V1 &D0 &S0 S0:000 +IPR:9600 +CBST:7,0,1"},
        {{"+CBST: 71,0,1", "OK"}}},
       "rate: as wanted\necho: as wanted\n&D: as wanted\n&S: as wanted\n"
       "S0: 1, stored 0 -> 1\nbearer: 71,0,1, stored 7,0,1 -> 71,0,1\n",
       true},
      // Without a stored section nothing is known to survive a power cut.
      {"AT&V without its stored profile",
       {9600, 1, {"E0 V1 &D0 &S0 S0:001 +IPR:9600"}, {{"+CBST: 71,0,1", "OK"}}},
       "rate: 9600, stored unread -> 9600\necho: off, stored unread -> off\n"
       "&D: 0, stored unread -> 0\n&S: 0, stored unread -> 0\nS0: 1, stored unread -> 1\n"
       "bearer: 71,0,1, stored unread -> 71,0,1\n",
       true},
      // Silence and ERROR are never agreement.
      {"nothing answered", {-1, -1, {}, {{}}},
       "rate: unread -> 9600\necho: unread -> off\n&D: unread -> 0\n&S: unread -> 0\n"
       "S0: unread -> 1\nbearer: unread -> 71,0,1\n",
       true},
      {"query refused, AT&V as wanted",
       {9600, 1, kConfigured, {{"ERROR"}}},
       "rate: as wanted\necho: as wanted\n&D: as wanted\n&S: as wanted\nS0: as wanted\n"
       "bearer: unread -> 71,0,1\n",
       true},
      // Other families' forms: padded registers, names apart from values,
      // several stored profiles of which the first counts.
      {"another family's AT&V",
       {9600, 1,
        {"ACTIVE PROFILE:", "E0 Q0 V1 X4 &C1 &D0 &S0", "S00:001 S02:043", "+IPR: 9600",
         "+CBST: 071,000,001", "STORED PROFILE 0:", "E0 Q0 V1 X4 &C1 &D:0 &S0", "S00:001",
         "+IPR: 9600", "+CBST: 71,0,1", "STORED PROFILE 1:", "E1 &D2 S00:000 +IPR: 19200"},
        {{"AT+CBST?", "+CBST: 71, 0, 1", "OK"}}},
       "rate: as wanted\necho: as wanted\n&D: as wanted\n&S: as wanted\nS0: as wanted\n"
       "bearer: as wanted\n",
       false},
      {"settings on the headers' own lines",
       {9600, 1, {"ACTIVE PROFILE: E0 &D0 &S0 S0:001 +CBST:71,0,1",
                  "STORED PROFILE 0: E0 &D0 &S0 S0:001 +IPR:9600 +CBST:71,0,1",
                  "STORED PROFILE 1: E1 &D2 S0:000 +IPR:9600 +CBST:7,0,1"},
        {{"+CBST: 71,0,1"}}},
       "rate: as wanted\necho: as wanted\n&D: as wanted\n&S: as wanted\nS0: as wanted\n"
       "bearer: as wanted\n",
       false},
      {"rate read from AT&V when AT+IPR? gave nothing",
       {-1, 1, kConfigured, {{"+CBST: 71,0,1"}}},
       "rate: as wanted\necho: as wanted\n&D: as wanted\n&S: as wanted\nS0: as wanted\n"
       "bearer: as wanted\n",
       false},
      {"a modem that detects the rate",
       {0, 1, {"ACTIVE PROFILE:", "E0 &D0 &S0 S0:001 +IPR:0 +CBST:71,0,1", "STORED PROFILE 0:",
               "E0 &D0 &S0 S0:001 +IPR:0 +CBST:71,0,1"},
        {{"+CBST: 71,0,1"}}},
       "rate: 0 -> 9600\necho: as wanted\n&D: as wanted\n&S: as wanted\nS0: as wanted\n"
       "bearer: as wanted\n",
       true},
  };
  for (const auto& c : cases) {
    const Plan plan = MakePlan(c.readings, 9600, bearer);
    // The case name is added to the message because the cases share this one statement.
    EXPECT_EQ(Lines_(plan), c.lines) << c.name;
    EXPECT_EQ(plan.changed, c.changed) << c.name;
  }
}

// A vendor's command is as wanted when its query shows the expected line
// and the stored profile holds it, as a line or as one of its settings.
TEST(Plan, VendorCommandsByTheirAnswerLine) {
  AddedSetting crlp;
  crlp.name = "extra 1";
  crlp.set = "AT+CRLP=61,61,48,6";
  crlp.query = "AT+CRLP?";
  crlp.expect = "+CRLP: 61,61,48,6";
  // Has to equal expect, as it does for an extra read from a file.
  crlp.wanted = crlp.expect;
  // The vendor's setting stands among others on one line, so only the token comparison in
  // StoredShows can find it.
  const Lines stored_token = {"ACTIVE PROFILE:", "E0 &D0 &S0 S0:001 +IPR:9600",
                              "STORED PROFILE 0:", "E0 &D0 &S0 S0:001 +IPR:9600 +CRLP:61,61,48,6"};
  // Here it has a line to itself, which matches as a whole once spaces are ignored.
  const Lines stored_line = {"ACTIVE PROFILE:", "E0 &D0 &S0 S0:001 +IPR:9600", "STORED PROFILE 0:",
                             "E0 &D0 &S0 S0:001 +IPR:9600", "+CRLP: 61,61,48,6"};
  // Everything but the vendor's setting is stored, so the query agrees and the stored side is
  // unread.
  const Lines not_stored = {"ACTIVE PROFILE:", "E0 &D0 &S0 S0:001 +IPR:9600", "STORED PROFILE 0:",
                            "E0 &D0 &S0 S0:001 +IPR:9600"};
  // The answers also carry lines that are not the value: an echo, "RING" and final codes. With
  // "ERROR" alone no line is left, and the setting reads as unread.
  const struct {
    const char* name;
    Lines profile;
    Lines answer;
    const char* line;
  } cases[] = {
      {"stored as a setting", stored_token, {"+CRLP: 61,61,48,6", "OK"}, "extra 1: as wanted"},
      {"stored as a line", stored_line, {"RING", "+CRLP:61,61,48,6", "OK"}, "extra 1: as wanted"},
      {"not in the stored profile", not_stored, {"+CRLP: 61,61,48,6", "OK"},
       "extra 1: +CRLP: 61,61,48,6, stored unread -> +CRLP: 61,61,48,6"},
      {"another value", stored_token, {"AT+CRLP?", "+CRLP: 61,61,78,6", "OK"},
       "extra 1: +CRLP: 61,61,78,6 -> +CRLP: 61,61,48,6"},
      {"refused", stored_token, {"ERROR"}, "extra 1: unread -> +CRLP: 61,61,48,6"},
  };
  for (const auto& c : cases) {
    const Plan plan = MakePlan({9600, 1, c.profile, {c.answer}}, 9600, {crlp});
    // Five fixed entries and one added. This has to stop the test on failure, since entries[5] is
    // read next.
    ASSERT_EQ(plan.entries.size(), 6u);
    EXPECT_EQ(PlanLine(plan.entries[5]), c.line) << c.name;
    // The five fixed settings are as wanted in all of these profiles, so the plan's flag must
    // follow the vendor's entry alone.
    EXPECT_EQ(plan.changed, !plan.entries[5].as_wanted) << c.name;
  }
}

// The modem is at 9600 both in use and in its stored profile, and only the wanted rate differs.
// The active value is already wrong, so the line does not mention the stored one.
TEST(Plan, TheTargetRateDecides) {
  const Plan plan = MakePlan({9600, 1, kConfigured, {}}, 2400, {});
  EXPECT_EQ(PlanLine(plan.entries[0]), "rate: 9600 -> 2400");
  EXPECT_TRUE(plan.changed);
}

TEST(SettingsProfile, AnswersAndCommands) {
  EXPECT_TRUE(AnswerShows("+CBST:71,0,1", "+CBST: 71,0,1"));
  EXPECT_FALSE(AnswerShows("+CBST: 71,0,2", "+CBST: 71,0,1"));
  // An empty expectation is not met even by an empty line.
  EXPECT_FALSE(AnswerShows("", ""));
  EXPECT_EQ(CommandFault("at+x=1"), "");
  // One character is too short to hold the prefix; the length test must come before the second
  // character is read.
  EXPECT_EQ(CommandFault("A"), "does not start with AT");
  EXPECT_EQ(CommandFault("AT\x1b"), "holds a control character");
  EXPECT_EQ(CommandFault("AT\x7f"), "holds a control character");
  // "AT" and 253 more make exactly 255 characters, the longest command accepted; one more, on the
  // next line, must give a fault.
  EXPECT_EQ(CommandFault("AT" + std::string(253, 'X')), "");
  EXPECT_NE(CommandFault("AT" + std::string(254, 'X')), "");
}

}  // namespace
}  // namespace velmo::config::profile
