// The table of final and unsolicited lines, on answers as modems send them:
// the bytes on the wire, framed by the connection's own line reader.
#include "config/at_lines.h"

#include <gtest/gtest.h>

#include <string>

#include "scripted_serial.h"
#include "serial/com_port.h"

namespace {

using velmo::config::FinalCode;
using velmo::config::FinalCodeOf;
using velmo::config::IsUnsolicited;

// Each line of the stream as ReadResponse frames it, tagged with what the
// table makes of it: "u:" unsolicited, "i:" information, or the final code
// ("ok:", "error:", "cme:", "cms:"); joined by '|'.
std::string Tagged(const std::string& raw) {
  CScriptedSerial line;
  CComPort port(1, 9600, line);
  // ASSERT_TRUE returns without a value and cannot be used in a function that returns a string.
  EXPECT_TRUE(port.Open());
  // The whole stream is fed before the first read, so how it splits into lines depends on the
  // bytes and not on their timing.
  line.FeedNow(raw);
  std::string out;
  char buffer[256];
  // A return of 0 ends the stream, so bytes that never make up a line leave no trace in the
  // result.
  while (port.ReadResponse(buffer, 100) != 0) {
    const std::string text = buffer;
    const char* tag = "i:";
    // The final code is asked for first, and the unsolicited table is tried only on a line that
    // has none. A line that is neither keeps the tag i:, so 001 followed by OK comes out as
    // i:001|ok:OK.
    switch (FinalCodeOf(text)) {
      case FinalCode::kOk: tag = "ok:"; break;
      case FinalCode::kError: tag = "error:"; break;
      case FinalCode::kCmeError: tag = "cme:"; break;
      case FinalCode::kCmsError: tag = "cms:"; break;
      case FinalCode::kNone:
        if (IsUnsolicited(text)) tag = "u:";
        break;
    }
    out += (out.empty() ? "" : "|") + std::string(tag) + text;
  }
  return out;
}

TEST(AtLines, AnswersOfRealModems) {
  // The raw bytes hold the echo and the empty lines between answers; the expected text holds
  // neither, so the framing has to drop them. Padding before a line is gone, but padding after it
  // stays in the text while the code is still recognised: two blanks, OK and a blank give ok: and
  // OK with its last blank. Lines that merely begin like a code, such as OKAY, RINGS: 3 or ERROR
  // 3, must stay information. Numeric codes end in a bare carriage return and yield no line.
  const struct {
    const char* modem;
    const char* raw;
    const char* lines;
  } cases[] = {
      {"any modem, echo on",
       "ATS0?\r\r\n001\r\n\r\nOK\r\n", "i:001|ok:OK"},
      {"any modem, no SIM card: S0 reads 000",
       "\r\n000\r\n\r\nOK\r\n", "i:000|ok:OK"},
      {"SIMCom SIM800 switched on at the bench",
       "\r\nRDY\r\n\r\n+CFUN: 1\r\n\r\n+CPIN: READY\r\n\r\nCall Ready\r\n"
       "\r\nSMS Ready\r\n",
       "u:RDY|u:+CFUN: 1|u:+CPIN: READY|u:Call Ready|u:SMS Ready"},
      {"SIMCom SIM900 firmware that shouts its start-up notices",
       "\r\nCALL READY\r\n\r\nOK\r\n", "u:CALL READY|ok:OK"},
      {"SIMCom SIM7600 after start-up",
       "\r\nPB DONE\r\n\r\nSMS DONE\r\n\r\n001\r\n\r\nOK\r\n",
       "u:PB DONE|u:SMS DONE|i:001|ok:OK"},
      {"Quectel EC25 after start-up",
       "\r\n+QIND: SMS DONE\r\n\r\n+QIND: PB DONE\r\n\r\nOK\r\n",
       "u:+QIND: SMS DONE|u:+QIND: PB DONE|ok:OK"},
      {"Siemens / Cinterion MC35i after start-up, echo on",
       "ATS0?\r\r\n^SYSSTART\r\n\r\n001\r\n\r\nOK\r\n", "u:^SYSSTART|i:001|ok:OK"},
      {"Cinterion with its indicators on (AT^SIND)",
       "\r\n^SIND: service,1\r\n\r\nOK\r\n", "u:^SIND: service,1|ok:OK"},
      {"a modem with indicator events on (AT+CMER): +CIEV before the value",
       "\r\n+CIEV: 7,1\r\n\r\n001\r\n\r\nOK\r\n", "u:+CIEV: 7,1|i:001|ok:OK"},
      {"Wavecom / Sierra with registration reports on (AT+CREG=1, AT+CGREG=1)",
       "\r\n+CREG: 1\r\n\r\n+CGREG: 1\r\n\r\n001\r\n\r\nOK\r\n",
       "u:+CREG: 1|u:+CGREG: 1|i:001|ok:OK"},
      {"an LTE modem (Telit LE910) with +CEREG reports on",
       "\r\n+CEREG: 5\r\n\r\nOK\r\n", "u:+CEREG: 5|ok:OK"},
      {"Huawei status reports",
       "\r\n^RSSI:15\r\n\r\n^MODE:3,3\r\n\r\n^BOOT:22906233,0,0,0,75\r\n\r\n001\r\n"
       "\r\nOK\r\n",
       "u:^RSSI:15|u:^MODE:3,3|u:^BOOT:22906233,0,0,0,75|i:001|ok:OK"},
      {"a call coming in and given up, caller id on",
       "\r\nRING\r\n\r\n+CLIP: \"+4912345\",145,,,,0\r\n\r\nNO CARRIER\r\n"
       "\r\n001\r\n\r\nOK\r\n",
       "u:RING|u:+CLIP: \"+4912345\",145,,,,0|u:NO CARRIER|i:001|ok:OK"},
      {"cellular result codes on (AT+CRC=1), a second call waiting",
       "\r\n+CRING: VOICE\r\n\r\n+CCWA: \"+4912345\",145,1\r\n\r\nOK\r\n",
       "u:+CRING: VOICE|u:+CCWA: \"+4912345\",145,1|ok:OK"},
      {"a message arriving, stored and shown",
       "\r\n+CMTI: \"SM\",3\r\n\r\n+CMT: \"+4912345\",,\"24/01/01\"\r\n\r\nOK\r\n",
       "u:+CMTI: \"SM\",3|u:+CMT: \"+4912345\",,\"24/01/01\"|ok:OK"},
      {"a network service answer arriving late",
       "\r\n+CUSD: 0,\"Balance 5.00\",15\r\n\r\nOK\r\n",
       "u:+CUSD: 0,\"Balance 5.00\",15|ok:OK"},
      {"a clone answering in lower case", "\r\nring\r\n\r\nok\r\n\r\nerror\r\n",
       "u:ring|ok:ok|error:error"},
      {"a modem padding its result codes", "\r\n  OK \r\n\r\nERROR\t\r\n",
       "ok:OK |error:ERROR\t"},
      {"extended error reporting, numeric and verbose",
       "\r\n+CME ERROR: 10\r\n\r\n+CME ERROR: SIM not inserted\r\n"
       "\r\n+cme error: 11\r\n\r\n+CMS ERROR: 310\r\n",
       "cme:+CME ERROR: 10|cme:+CME ERROR: SIM not inserted|cme:+cme error: 11|"
       "cms:+CMS ERROR: 310"},
      {"information that only looks like a code",
       "\r\nOKAY\r\n\r\nRINGS: 3\r\n\r\n+CPINX\r\n\r\nERROR 3\r\n\r\n0\r\n",
       "i:OKAY|i:RINGS: 3|i:+CPINX|i:ERROR 3|i:0"},
      {"numeric result codes (ATV0): no line at all", "0\r4\r", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Tagged(c.raw), c.lines) << c.modem;
}

TEST(AtLines, FinalCodesOfSingleLines) {
  // Letter case and blanks after the word make no difference here, though AnswerKindOf tells such
  // forms apart. NO CARRIER is no final code: the stream test above expects it as unsolicited,
  // when a caller gives up. An empty or blank line has no code either.
  const struct {
    const char* line;
    FinalCode code;
  } cases[] = {
      {"OK", FinalCode::kOk},           {"ok", FinalCode::kOk},
      {"Ok", FinalCode::kOk},           {"OK ", FinalCode::kOk},
      {"ERROR", FinalCode::kError},     {"error", FinalCode::kError},
      {"+CME ERROR: 10", FinalCode::kCmeError},
      {"+CME ERROR: SIM not inserted", FinalCode::kCmeError},
      {"+cme error: 11", FinalCode::kCmeError},
      {"+CMS ERROR: 310", FinalCode::kCmsError},
      {"OKAY", FinalCode::kNone},       {"RING", FinalCode::kNone},
      {"NO CARRIER", FinalCode::kNone}, {"001", FinalCode::kNone},
      {"", FinalCode::kNone},           {"  ", FinalCode::kNone},
  };
  for (const auto& c : cases) EXPECT_EQ(FinalCodeOf(c.line), c.code) << c.line;
}

// The kind the run records for a command's last line: only the two OKs the
// connection takes are confirmations, and only ERROR alone is shown as the
// word ERROR; every other error code is shown as the modem sent it.
TEST(AtLines, KindsOfAnswers) {
  using velmo::config::AnswerKind;
  // The line is a std::string so that the case with a NUL inside keeps its three bytes; as a plain
  // pointer it would end at OK and test the wrong thing. A tab counts as readable, so a, tab, b is
  // kOther, while a control byte such as 0x01 after ERROR makes the line unreadable. A +CME ERROR
  // line stays an error even with the byte 0xF3 in it, so the error code has to win over the
  // unreadable byte. Blanks around ERROR give kOtherError, but ERROR 3 is no error code at all.
  const struct {
    std::string line;
    AnswerKind kind;
  } cases[] = {
      {"", AnswerKind::kNothing},
      {"OK", AnswerKind::kOk},
      {"ok", AnswerKind::kLowercaseOk},
      {"Ok", AnswerKind::kOther},
      {"OK ", AnswerKind::kOther},
      {"ERROR", AnswerKind::kError},
      {"error", AnswerKind::kError},
      {"ERROR ", AnswerKind::kOtherError},
      {"\tERROR", AnswerKind::kOtherError},
      {"+CME ERROR: 10", AnswerKind::kOtherError},
      {"+cms error: 5", AnswerKind::kOtherError},
      {"+CME ERROR: \xF3", AnswerKind::kOtherError},
      {"RING", AnswerKind::kUnsolicited},
      {"+CREG: 1", AnswerKind::kUnsolicited},
      {"NO CARRIER", AnswerKind::kUnsolicited},
      {"CONNECT", AnswerKind::kOther},
      {"001", AnswerKind::kOther},
      {"ERROR 3", AnswerKind::kOther},
      {"a\tb", AnswerKind::kOther},
      {"\xF3\x81~", AnswerKind::kUnreadable},
      {"ERROR\x01", AnswerKind::kUnreadable},
      {"\x7F", AnswerKind::kUnreadable},
      {std::string("OK\0", 3), AnswerKind::kUnreadable},
  };
  // The quotes in the failure text make blanks at either end of the line visible.
  for (const auto& c : cases)
    EXPECT_EQ(velmo::config::AnswerKindOf(c.line), c.kind) << "\"" << c.line << "\"";
}

}  // namespace
