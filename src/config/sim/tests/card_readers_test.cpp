// The card's and the network's answers as real modems give them.
#include "config/sim/card_readers.h"

#include <gtest/gtest.h>

namespace {

using namespace velmo::config::sim;

TEST(CardReaders, IccidInEveryFamilysForm) {
  const struct {
    // Each answer is the modem's lines in order, and the expected text is the bare digits: prefix,
    // quotes and F padding gone, an echo or a RING before the line passed over. An error code, a
    // number that is too short and an answer without its final code all read as empty.
    Lines answer;
    const char* iccid;
  } cases[] = {
      {{"+CCID: 89490200001122334455", "OK"}, "89490200001122334455"},
      {{"AT+CCID", "+CCID: \"89490200001122334455\"", "OK"}, "89490200001122334455"},
      {{"89490200001122334455", "OK"}, "89490200001122334455"},  // digits alone
      {{"+ICCID: 8949020000112233445F", "OK"}, "8949020000112233445"},
      {{"+QCCID: 89860318760234567890", "OK"}, "89860318760234567890"},
      {{"^ICCID: 89860318760234567890", "OK"}, "89860318760234567890"},
      {{"#CCID: 89390100001234567890", "OK"}, "89390100001234567890"},
      {{"^SCID: 89490200001122334455", "OK"}, "89490200001122334455"},
      {{"RING", "+CCID: 89490200001122334455", "OK"}, "89490200001122334455"},
      {{"+CME ERROR: 10"}, ""},
      {{"ERROR"}, ""},
      {{"+CCID: 8949", "OK"}, ""},
      {{"+CCID: 89490200001122334455"}, ""},  // no final code: not read
  };
  for (const auto& c : cases) EXPECT_EQ(ReadIccid(c.answer), c.iccid) << c.answer[0];
}

TEST(CardReaders, AttemptsInEachForm) {
  // These names rest on the order of kAttemptsQueries; a form put in anywhere but at the end
  // shifts them, and the index here has to follow.
  const AttemptsQuery& cpinr = kAttemptsQueries[0];
  const AttemptsQuery& qpinc = kAttemptsQueries[1];
  const AttemptsQuery& huawei = kAttemptsQueries[2];
  const AttemptsQuery& simcom = kAttemptsQueries[3];
  const AttemptsQuery& telit = kAttemptsQueries[4];
  // Fields count from 0 after the prefix. In ^CPIN: SIM PIN,3,10,2,10,3 the expected 2 is field 3,
  // and in ^CPIN: READY,,10,3,10,3 the expected 3 is field 3 as well, so an empty field must still
  // be counted. A count of 0 is a valid reading, apart from -1 for none.
  const struct {
    const AttemptsQuery& query;
    Lines answer;
    int attempts;
  } cases[] = {
      {cpinr, {"+CPINR: SIM PIN,3,10", "OK"}, 3},
      {cpinr, {"+CPINR: \"SIM PIN\",1,3", "OK"}, 1},
      {qpinc, {"+QPINC: \"SC\",2,10", "OK"}, 2},
      {huawei, {"^CPIN: SIM PIN,3,10,2,10,3", "OK"}, 2},  // the PIN's, not the code's
      {huawei, {"^CPIN: READY,,10,3,10,3", "OK"}, 3},
      {simcom, {"+SPIC: 1,10,3,10", "OK"}, 1},
      {telit, {"#PCT: 0", "OK"}, 0},
      {cpinr, {"ERROR"}, -1},
      {cpinr, {"+CME ERROR: 4"}, -1},
      {cpinr, {"+QPINC: \"SC\",2,10", "OK"}, -1},  // another family's line
      {cpinr, {"+CPINR: SIM PIN,x,10", "OK"}, -1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ReadAttempts(c.answer, c.query), c.attempts) << c.answer[0];
}

TEST(CardReaders, RequestImsiNumberOperatorAndSettings) {
  EXPECT_EQ(ReadPinRequest({"+CLCK: 1", "OK"}), PinRequest::kOn);
  EXPECT_EQ(ReadPinRequest({"+CLCK: 0", "OK"}), PinRequest::kOff);
  EXPECT_EQ(ReadPinRequest({"+CME ERROR: 11"}), PinRequest::kUnknown);
  EXPECT_EQ(ReadPinRequest({"+CLCK: 0"}), PinRequest::kUnknown);  // not finished

  EXPECT_EQ(ReadImsi({"262019876543210", "OK"}), "262019876543210");
  EXPECT_EQ(ReadImsi({"AT+CIMI", "262019876543210", "", "OK"}), "262019876543210");
  EXPECT_EQ(ReadImsi({"+CME ERROR: SIM PIN required"}), "");

  // The number is the second field, whether the empty name before it is quoted or left out.
  EXPECT_EQ(ReadNumber({"+CNUM: \"\",\"+4917012345678\",145", "OK"}).number, "+4917012345678");
  EXPECT_EQ(ReadNumber({"+CNUM: ,\"+4917012345678\",145", "OK"}).number, "+4917012345678");
  // OK alone means the card stores no number, which read keeps apart from a query that failed.
  const NumberReading none = ReadNumber({"OK"});
  EXPECT_TRUE(none.read);
  EXPECT_EQ(none.number, "");
  EXPECT_FALSE(ReadNumber({"ERROR"}).read);

  const OperatorReading lte = ReadOperator({"+COPS: 0,0,\"Velmo Net\",7", "OK"});
  EXPECT_TRUE(lte.read);
  EXPECT_EQ(lte.name, "Velmo Net");
  EXPECT_EQ(lte.act, 7);
  EXPECT_EQ(AccessName(lte.act), "E-UTRAN");
  EXPECT_FALSE(GsmOnly(lte.act));
  const OperatorReading gsm = ReadOperator({"+COPS: 0,2,\"26201\",0", "OK"});
  EXPECT_EQ(gsm.name, "26201");
  EXPECT_TRUE(GsmOnly(gsm.act));
  // A missing technology must stay -1, since 0 would pass for GSM.
  const OperatorReading old = ReadOperator({"+COPS: 0,0,\"T-Mobile D\"", "OK"});  // no AcT
  EXPECT_EQ(old.act, -1);
  EXPECT_EQ(AccessName(old.act), "");
  // A mode without an operator is still a complete answer: read is true and the name empty.
  const OperatorReading unregistered = ReadOperator({"+COPS: 0", "OK"});
  EXPECT_TRUE(unregistered.read);
  EXPECT_EQ(unregistered.name, "");

  EXPECT_EQ(ReadSetting({"+CBST: 71,0,1", "OK"}, "+CBST:"), "71,0,1");
  EXPECT_EQ(ReadSetting({"+CSNS: 4", "OK"}, "+CSNS:"), "4");
  EXPECT_EQ(ReadSetting({"ERROR"}, "+CSNS:"), "");
}

}  // namespace
