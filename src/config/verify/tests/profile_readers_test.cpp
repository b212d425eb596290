// The verification's readers on answers as modems of different families
// send them: the raw bytes of a bare AT, and the layouts of AT&V.
#include "config/verify/profile_readers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/check/answer_lines.h"
#include "config/check/answer_readers.h"

namespace {

using namespace velmo::config::verify;

// A complete result code is reported even where the echo stays unknown: ERROR gives final_line
// "ERROR" with kUnknown, while an OK whose line never ended gives neither. Lines such as RDY or
// +CPIN: READY before the OK must not pass for an echo, nor may "ATE", which merely begins with
// the command.
TEST(VerifyReaders, EchoFromTheRawAnswerToAT) {
  const struct {
    // Turned into a std::string when ReadEcho is called, so it ends at the first NUL; a case with
    // NUL bytes would need a std::string of explicit length.
    const char* raw;
    Echo echo;
    // The code as the modem wrote it, without its CR LF and with its case kept: "ok" stays "ok".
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
    // PrintToString shows CR and LF as escapes, so the failing case can be recognised in the
    // message.
    EXPECT_EQ(r.echo, c.echo) << ::testing::PrintToString(std::string(c.raw));
    EXPECT_EQ(r.final_line, c.final_line) << ::testing::PrintToString(std::string(c.raw));
  }
  // The CR alone completes the code. ReadRaw tests after every CR or LF, so it returns here
  // without waiting for the LF.
  EXPECT_TRUE(EndsInFinalCode("AT\r\r\nOK\r"));
  // Without a line end the OK could still be the start of a longer line, so reading has to go on.
  EXPECT_FALSE(EndsInFinalCode("AT\r\r\nOK"));
  // A finished information line is not a result code; taking it for one would end ReadRaw before
  // the OK arrives.
  EXPECT_FALSE(EndsInFinalCode("AT\r\r\n+CPIN: READY\r\n"));
}

// The stored profiles carry other values than the active one, so reading the wrong section shows.
// With the stored profile first, a reader that took the first &D would give 2 instead of 0; with
// two stored after it, one that took the last would give 0 instead of 2.
TEST(VerifyReaders, ProfileFlagsOfTheActiveProfile) {
  const struct {
    const char* family;
    Lines lines;
    // -1 stands for a flag that the answer does not show; ReadSettings then adds no check for it,
    // so it cannot count against the modem.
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

// AT&V as families of modems lay it out, each sent in the framings met on
// real lines: every line framed by CR LF on both sides, lines separated by a
// single CR LF, with the echo first, and with lone CRs or lone LFs. Whatever
// the framing, every line is read and the active profile's flags with it.
TEST(VerifyReaders, ProfileLayoutsInEveryFraming) {
  const struct {
    const char* family;
    // Serves twice: the bytes are built from these lines, and the same lines must come back from
    // the split unchanged.
    std::vector<std::string> lines;
    int amp_d, amp_s;
  } layouts[] = {
      {"headed, one line per profile, the active one last of its block",
       {"ACTIVE PROFILE:", "E0 Q0 V1 X4 &C1 &D2 &S0 \\Q3 S00:001 S02:043",
        "STORED PROFILE 0:", "E0 Q0 V1 X4 &C1 &D0 &S0 \\Q3 S00:001 S02:043"},
       2, 0},
      {"headed, several lines per profile",
       {"ACTIVE PROFILE:", "E1 Q0 V1 X4 &C1 &D2 &S1", "S00:000 S02:043 S03:013 S04:010",
        "+IPR: 9600 +ICF: 3 +IFC: 2,2", "STORED PROFILE 0:", "E0 Q0 V1 X4 &C1 &D0 &S0",
        "S00:001 S02:043 S03:013 S04:010", "STORED PROFILE 1:",
        "E1 Q0 V1 X4 &C1 &D2 &S0", "S00:000 S02:043 S03:013 S04:010"},
       2, 1},
      {"headed without colons, the command mode's profile",
       {"COMMAND MODE ACTIVE PROFILE", "E1 Q0 V1 X1 &C1 &D2 &K3 &P0 &S3 \\R1 +FCLASS0",
        "S00:002 S01:000 S02:043 S03:013 S04:010 S05:008", "STORED PROFILE 0",
        "E1 Q0 V1 X1 &C1 &D0 &K3 &P0 &S0 \\R1 +FCLASS0"},
       2, 3},
      {"the settings in use only, with colons, several a line",
       {"Q:0 V:1 S0:001 S2:043 S3:013 S4:010 S5:008", "+CR:0 +CRC:0 +CMEE:1 +CBST:0,0,1",
        "+SPEAKER:0 +ECHO:0,1 &C:1 &D:2 %C:0", "+IPR:9600 +ICF:3,4 +IFC:2,2"},
       2, -1},
      {"the settings in use only, one a line",
       {"&C: 1", "&D: 2", "&F: 0", "&W: 0", "E: 0", "L: 0", "M: 0", "Q: 0", "V: 1",
        "X: 0", "Z: 0", "&S: 0", "S0: 1", "+IPR: 9600"},
       2, 0},
      {"the settings in use only, separated by semicolons",
       {"&C: 1; &D: 2; &F: 0; &W: 0; E: 0; L: 0; M: 0; Q: 0; V: 1; X: 0; Z: 0; &S: 1"},
       2, 1},
      {"headed, commas between the settings",
       {"ACTIVE PROFILE:", "&C1, &D2, &S0, &K3, E0, Q0, V1, X4, S00:000, S02:043",
        "STORED PROFILE 0:", "&C1, &D0, &S0, &K3, E0, Q0, V1, X4, S00:001, S02:043"},
       2, 0},
  };
  // Puts the separator between lines only, so each framing adds its own start and end: "a" and "b"
  // joined by CR LF give a CR LF b, with nothing before or after.
  auto joined = [](const std::vector<std::string>& lines, const std::string& between) {
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) out += (i ? between : "") + lines[i];
    return out;
  };
  for (const auto& layout : layouts) {
    const std::vector<std::string>& l = layout.lines;
    const struct {
      const char* name;
      // A std::string because the NUL padding holds zero bytes; its separator is built with the
      // explicit length 4, as it would otherwise stop after the CR LF.
      std::string bytes;
    } framings[] = {
        {"doubled CR LF", "\r\n" + joined(l, "\r\n\r\n") + "\r\n\r\nOK\r\n"},
        {"single CR LF", "\r\n" + joined(l, "\r\n") + "\r\nOK\r\n"},
        {"single CR LF, echo first", "AT&V\r\r\n" + joined(l, "\r\n") + "\r\nOK\r\n"},
        {"single CR LF, no line start", joined(l, "\r\n") + "\r\nOK\r\n"},
        {"lone LF", "\n" + joined(l, "\n") + "\nOK\n"},
        {"lone CR", joined(l, "\r") + "\rOK\r"},
        {"NUL padding", "\r\n" + joined(l, std::string("\r\n\0\0", 4)) + "\r\nOK\r\n"},
    };
    for (const auto& framing : framings) {
      SCOPED_TRACE(std::string(layout.family) + ", " + framing.name);
      const Lines read = velmo::config::check::SplitAnswerLines(framing.bytes);
      // The command is passed so that its echo can be told from the modem's own lines; the
      // echo-first framing fails the comparison below if it is left in.
      const Lines info = velmo::config::check::InformationLines(read, "AT&V");
      EXPECT_EQ(info, l);
      // ReadSettings looks at the flags only when the answer ended in OK, so a framing that hid
      // the OK would silently drop the DTR and DSR checks.
      EXPECT_EQ(velmo::config::check::FinalOf(read), velmo::config::FinalCode::kOk);
      const ProfileFlags f = ReadProfileFlags(info);
      EXPECT_EQ(f.amp_d, layout.amp_d);
      EXPECT_EQ(f.amp_s, layout.amp_s);
    }
  }
}

// Blank lines vanish and text without a line end is held back, so a half-received OK is not yet a
// line. An overlong line is cut, not lost: 300 characters come back as 255 and 45.
TEST(VerifyReaders, LinesOfAnAnswerEndAtAnyCrOrLf) {
  using velmo::config::check::SplitAnswerLines;
  const struct {
    std::string bytes;
    Lines lines;
  } cases[] = {
      {"\r\n+CSQ: 20,99\r\nOK\r\n", {"+CSQ: 20,99", "OK"}},
      {"\r\n+CSQ: 20,99\r\n\r\nOK\r\n", {"+CSQ: 20,99", "OK"}},
      {"+CSQ: 20,99\rOK\r", {"+CSQ: 20,99", "OK"}},
      {"+CSQ: 20,99\nOK\n", {"+CSQ: 20,99", "OK"}},
      {"\n\r+CSQ: 20,99\n\rOK\n\r", {"+CSQ: 20,99", "OK"}},  // LF CR, the wrong way round
      {"\r\n+CSQ: 20,99\r\nOK", {"+CSQ: 20,99"}},             // OK not yet ended
      {"\r\n\r\n\r\n", {}},
      {std::string(300, 'x') + "\r", {std::string(255, 'x'), std::string(45, 'x')}},
      {"", {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(SplitAnswerLines(c.bytes), c.lines) << ::testing::PrintToString(c.bytes);
}

}  // namespace
