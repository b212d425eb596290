// The answer readers of the modem check on answers real modems give:
// prefixes, quotes, padding, error styles and unsolicited lines between.
#include "config/check/answer_readers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace velmo::config::check;

// Each test feeds a table of answers, already split into lines, straight to one reader function,
// so no port or clock is involved. The tests share no state and can run in any order. A reader
// gets echoes, final codes and unsolicited lines along with the information, so choosing the right
// line is part of what is checked. Unreadable input must come back as the reader's own marker: an
// empty string, kUnknown, read == false or -1. CheckModem and InspectSettings ask again on these
// markers unless the answer ended in an error code.
TEST(CheckReaders, Identity) {
  const struct {
    Lines lines;
    const char* command;
    // The short name lets ReadIdentity accept prefixes other than the command sent: for GMI, the
    // prefixes "+CGMI:", "+GMI:" and "GMI:" all have to come off the value.
    const char* name;
    const char* expected;
  } cases[] = {
      {{"Quectel", "OK"}, "AT+CGMI", "GMI", "Quectel"},
      {{"+CGMI: \"SIMCOM_Ltd\"", "OK"}, "AT+CGMI", "GMI", "SIMCOM_Ltd"},
      {{"+GMI: Telit", "OK"}, "AT+CGMI", "GMI", "Telit"},
      {{"GMI: WAVECOM MODEM", "OK"}, "AT+CGMI", "GMI", "WAVECOM MODEM"},
      {{"AT+CGMI", "Quectel", "OK"}, "AT+CGMI", "GMI", "Quectel"},  // echo line
      {{"RING", "Quectel", "OK"}, "AT+CGMI", "GMI", "Quectel"},
      {{"+CREG: 1", "EC21", "OK"}, "AT+CGMM", "GMM", "EC21"},
      {{"  EC21  "}, "AT+CGMM", "GMM", "EC21"},  // no OK came: still read
      {{"Revision: EC21EFAR06A01M4G", "OK"}, "AT+CGMR", "GMR", "EC21EFAR06A01M4G"},
      {{"+CGMR: \"1418B05SIM800C24\"", "OK"}, "AT+CGMR", "GMR", "1418B05SIM800C24"},
      {{"ERROR"}, "AT+CGMI", "GMI", ""},
      {{"+CME ERROR: 100"}, "AT+CGMI", "GMI", ""},
      {{"OK"}, "AT+CGMI", "GMI", ""},
      {{}, "AT+CGMI", "GMI", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ReadIdentity(c.lines, c.command, c.name), c.expected)
        << c.command << " " << ::testing::PrintToString(c.lines);
}

// Digits and validity are separate results, so a number that fails the check is still reported.
// Runs of 14 to 16 digits are kept here, while 5 digits or a letter among them give an empty
// string. Only 15 digits can be valid: the 14-digit row has a Luhn sum of 50, which would pass by
// itself, so the length has to be tested as well.
TEST(CheckReaders, Imei) {
  const struct {
    Lines lines;
    const char* digits;
    bool valid;
  } cases[] = {
      {{"490154203237518", "OK"}, "490154203237518", true},
      {{"+CGSN: 490154203237518", "OK"}, "490154203237518", true},
      {{"+CGSN: \"490154203237518\"", "OK"}, "490154203237518", true},
      {{"GSN: 490154203237518", "OK"}, "490154203237518", true},
      {{"IMEI: 353918057015469", "OK"}, "353918057015469", true},
      {{"RING", "490154203237518", "OK"}, "490154203237518", true},
      {{"490154203237519", "OK"}, "490154203237519", false},  // check digit
      {{"49015420323751", "OK"}, "49015420323751", false},    // 14: no check digit
      {{"4901542032375101", "OK"}, "4901542032375101", false},  // IMEISV
      {{"12345", "OK"}, "", false},
      {{"4901542032375x8", "OK"}, "", false},
      {{"ERROR"}, "", false},
      {{"+CME ERROR: 10"}, "", false},
  };
  for (const auto& c : cases) {
    const ImeiReading r = ReadImei(c.lines);
    EXPECT_EQ(r.digits, c.digits) << ::testing::PrintToString(c.lines);
    EXPECT_EQ(r.valid, c.valid) << ::testing::PrintToString(c.lines);
  }
  // LuhnValid looks at the sum alone, not at the length, as these 11 digits show: doubling every
  // second digit from the right gives 70, a multiple of 10. With 0 as the last digit the sum is 67
  // and the number fails.
  EXPECT_TRUE(LuhnValid("79927398713"));
  EXPECT_FALSE(LuhnValid("79927398710"));
  EXPECT_TRUE(LuhnValid("356938035643809"));
}

// The same state can arrive as a +CPIN line, a numeric +CME ERROR or its verbose text, and all
// three must map alike. The lock text is filled for kOtherLock only. In the verbose error it comes
// back in capitals and keeps the word REQUIRED, so the two PH-SIM rows differ.
TEST(CheckReaders, Sim) {
  const struct {
    Lines lines;
    SimState state;
    const char* lock;
    // Set for a bare ERROR, not for +CME ERROR. ReadSim leaves the state kUnknown then, because
    // one answer cannot tell a missing card from a modem that rejects every query; CheckModem
    // decides that with the other answers at hand.
    bool plain_error;
  } cases[] = {
      {{"+CPIN: READY", "OK"}, SimState::kReady, "", false},
      {{"+CPIN: \"READY\"", "OK"}, SimState::kReady, "", false},
      {{"READY", "OK"}, SimState::kReady, "", false},
      {{"+CPIN: SIM PIN", "OK"}, SimState::kPinWanted, "", false},
      {{"+CPIN: SIM PUK", "OK"}, SimState::kPukWanted, "", false},
      {{"+CPIN: PH-SIM PIN", "OK"}, SimState::kOtherLock, "PH-SIM PIN", false},
      {{"+CPIN: NOT INSERTED", "OK"}, SimState::kNotInserted, "", false},
      {{"+CPIN: NOT READY", "OK"}, SimState::kUnknown, "", false},
      {{"+CME ERROR: 10"}, SimState::kNotInserted, "", false},
      {{"+CME ERROR: SIM not inserted"}, SimState::kNotInserted, "", false},
      {{"+CME ERROR: 11"}, SimState::kPinWanted, "", false},
      {{"+CME ERROR: SIM PIN required"}, SimState::kPinWanted, "", false},
      {{"+CME ERROR: 12"}, SimState::kPukWanted, "", false},
      {{"+CME ERROR: 13"}, SimState::kFailure, "", false},
      {{"+CME ERROR: SIM failure"}, SimState::kFailure, "", false},
      {{"+CME ERROR: PH-SIM PIN required"}, SimState::kOtherLock,
       "PH-SIM PIN REQUIRED", false},
      {{"+CME ERROR: 14"}, SimState::kUnknown, "", false},  // SIM busy
      {{"ERROR"}, SimState::kUnknown, "", true},
      // An unsolicited report of the card before a plain error says it all.
      {{"+CPIN: NOT INSERTED", "ERROR"}, SimState::kNotInserted, "", true},
      {{"RING", "+CPIN: READY", "RING", "OK"}, SimState::kReady, "", false},
      // A card reported missing, then found ready: the last line counts.
      {{"+CPIN: NOT INSERTED", "+CPIN: READY", "OK"}, SimState::kReady, "", false},
      {{"OK"}, SimState::kUnknown, "", false},
      {{}, SimState::kUnknown, "", false},
  };
  for (const auto& c : cases) {
    const SimReading r = ReadSim(c.lines);
    const std::string what = ::testing::PrintToString(c.lines);
    EXPECT_EQ(r.state, c.state) << what;
    EXPECT_EQ(r.lock, c.lock) << what;
    EXPECT_EQ(r.plain_error, c.plain_error) << what;
  }
}

// When nothing is read, both numbers stay at 99, the same value a modem sends for "not known".
// Only the read flag tells the two apart, so callers must test it before using rssi. Leading zeros
// are decimal: "031,000" is 31 and 0.
TEST(CheckReaders, Signal) {
  const struct {
    Lines lines;
    bool read;
    unsigned rssi;
    unsigned ber;
  } cases[] = {
      {{"+CSQ: 20,99", "OK"}, true, 20, 99},
      {{"+CSQ: 031,000", "OK"}, true, 31, 0},
      {{"+CSQ:7,3", "OK"}, true, 7, 3},
      {{"+CSQ: 15, 99", "OK"}, true, 15, 99},
      {{"CSQ: 12,99", "OK"}, true, 12, 99},
      {{"18,99", "OK"}, true, 18, 99},
      {{"+CSQ: 99,99", "OK"}, true, 99, 99},
      {{"RING", "+CSQ: 5,0", "OK"}, true, 5, 0},
      {{"+CSQ: 32,99", "OK"}, false, 99, 99},   // out of range
      {{"+CSQ: 120,99", "OK"}, false, 99, 99},  // TD-SCDMA range, not GSM
      {{"+CSQ: 20", "OK"}, false, 99, 99},
      {{"+CSQ: a,b", "OK"}, false, 99, 99},
      {{"ERROR"}, false, 99, 99},
      {{}, false, 99, 99},
  };
  for (const auto& c : cases) {
    const SignalReading r = ReadSignal(c.lines);
    const std::string what = ::testing::PrintToString(c.lines);
    EXPECT_EQ(r.read, c.read) << what;
    EXPECT_EQ(r.rssi, c.rssi) << what;
    EXPECT_EQ(r.ber, c.ber) << what;
  }
}

// The rows sit on both sides of each change of word: 1 to 2, 9 to 10, 14 to 15 and 19 to 20. The
// level is -113 + 2 * rssi, so 15 gives -83 dBm.
TEST(CheckReaders, SignalWordsAtTheirThresholds) {
  const struct {
    unsigned rssi;
    int dbm;
    SignalQuality quality;
  } cases[] = {
      {0, -113, SignalQuality::kNone},      {1, -111, SignalQuality::kNone},
      {2, -109, SignalQuality::kWeak},      {9, -95, SignalQuality::kWeak},
      {10, -93, SignalQuality::kFair},      {14, -85, SignalQuality::kFair},
      {15, -83, SignalQuality::kGood},      {19, -75, SignalQuality::kGood},
      {20, -73, SignalQuality::kExcellent}, {31, -51, SignalQuality::kExcellent},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SignalDbm(c.rssi), c.dbm) << c.rssi;
    EXPECT_EQ(QualityOf(c.rssi), c.quality) << c.rssi;
  }
  // 99 has no level in dBm, which is why CheckModem calls SignalDbm only up to 31.
  EXPECT_EQ(QualityOf(99), SignalQuality::kUnknown);
}

// The status is the second number when there are two, otherwise the first: "0,5" gives 5, but in
// 1,"00C3","1A2B" the quoted second field leaves 1 as the status. A status of 4 is read yet means
// kUnknown, whereas -1 means nothing was read, and only -1 makes CheckModem ask again.
TEST(CheckReaders, Registration) {
  const struct {
    Lines lines;
    int stat;
    Registration registration;
  } cases[] = {
      {{"+CREG: 0,1", "OK"}, 1, Registration::kHome},
      {{"+CREG: 0,5", "OK"}, 5, Registration::kRoaming},
      {{"+CREG: 0,0", "OK"}, 0, Registration::kNotRegistered},
      {{"+CREG: 1,2", "OK"}, 2, Registration::kSearching},
      {{"+CREG: 0,3", "OK"}, 3, Registration::kDenied},
      {{"+CREG: 0,4", "OK"}, 4, Registration::kUnknown},
      {{"+CREG: 2,1,\"00C3\",\"1A2B\"", "OK"}, 1, Registration::kHome},
      {{"+CREG: 2,5,\"00C3\",\"1A2B\",7", "OK"}, 5, Registration::kRoaming},
      {{"+CREG: 000,001", "OK"}, 1, Registration::kHome},
      {{"+CREG: 1", "OK"}, 1, Registration::kHome},  // <stat> alone
      // The unsolicited forms give way to the answer, wherever they come.
      {{"+CREG: 2", "+CREG: 0,1", "OK"}, 1, Registration::kHome},
      {{"+CREG: 0,5", "+CREG: 2", "OK"}, 5, Registration::kRoaming},
      {{"+CREG: 1,\"00C3\",\"1A2B\"", "OK"}, 1, Registration::kHome},
      {{"RING", "+CREG: 0,1", "RING", "OK"}, 1, Registration::kHome},
      {{"+CREG: x,y", "OK"}, -1, Registration::kUnknown},
      {{"ERROR"}, -1, Registration::kUnknown},
      {{"+CME ERROR: 10"}, -1, Registration::kUnknown},
      {{}, -1, Registration::kUnknown},
  };
  for (const auto& c : cases) {
    const RegistrationReading r = ReadRegistration(c.lines);
    const std::string what = ::testing::PrintToString(c.lines);
    EXPECT_EQ(r.stat, c.stat) << what;
    EXPECT_EQ(r.registration, c.registration) << what;
  }
}

TEST(CheckReaders, RateAndS0) {
  EXPECT_EQ(ReadRate({"+IPR: 9600", "OK"}), 9600);
  EXPECT_EQ(ReadRate({"+IPR:115200", "OK"}), 115200);
  // 0 is a real reading here and must stay distinct from -1, as InspectSettings takes anything
  // from 0 up as readable.
  EXPECT_EQ(ReadRate({"+IPR: 0", "OK"}), 0);
  EXPECT_EQ(ReadRate({"9600", "OK"}), 9600);
  EXPECT_EQ(ReadRate({"ERROR"}), -1);
  EXPECT_EQ(ReadRate({"OK"}), -1);

  EXPECT_EQ(ReadS0({"001", "OK"}), 1);
  EXPECT_EQ(ReadS0({"000", "OK"}), 0);
  EXPECT_EQ(ReadS0({"1"}), 1);
  EXPECT_EQ(ReadS0({"S0: 2", "OK"}), 2);
  EXPECT_EQ(ReadS0({"RING", "001", "OK"}), 1);
  // One above the largest value an S register holds, so it is refused and not cut down to 0.
  EXPECT_EQ(ReadS0({"256", "OK"}), -1);
  EXPECT_EQ(ReadS0({"ERROR"}), -1);
}

}  // namespace
