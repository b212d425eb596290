// The simulated modem's SIM card: its states, the PIN and its attempts, the
// request kept across power cuts, the attempts query in each family's form,
// and what the card and the network answer.
#include "modem_model.h"
#include "profile_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace velmo::sim;
using Sim = ModemStatus::Sim;

// With the echo off, what comes back is the answer alone and can be compared whole. Everything
// else stays at the defaults, 9600 among them.
ModemProfile EchoOff() {
  ModemProfile p;
  p.echo = false;
  return p;
}

// One command line's answer, echo off.
std::string Ask(CModemModel& m, const std::string& command, Ms now = 0) {
  // The CR is added here, so callers leave it out. The pieces are joined and their delays dropped.
  // 9600 has to be the modem's present rate: at another rate it is deaf and the answer would be
  // empty.
  std::string text;
  for (const Emission& e : m.Receive(now, command + "\r", 9600)) text += e.bytes;
  return text;
}

std::string Info(const std::string& line) { return "\r\n" + line + "\r\n\r\nOK\r\n"; }
const std::string kOk = "\r\nOK\r\n";

ModemStatus WithSim(Sim sim) {
  ModemStatus s;
  s.sim = sim;
  return s;
}

TEST(ModemCard, StatesAnswerTheCardQueries) {
  const struct {
    Sim sim;
    const char* cpin;
    const char* cimi;
    const char* cops;
  } cases[] = {
      {Sim::kReady, "\r\n+CPIN: READY\r\n\r\nOK\r\n", "\r\n262019876543210\r\n\r\nOK\r\n",
       "\r\n+COPS: 0,0,\"Velmo Net\",0\r\n\r\nOK\r\n"},
      {Sim::kPin, "\r\n+CPIN: SIM PIN\r\n\r\nOK\r\n", "\r\n+CME ERROR: 11\r\n",
       "\r\n+COPS: 0\r\n\r\nOK\r\n"},
      {Sim::kPuk, "\r\n+CPIN: SIM PUK\r\n\r\nOK\r\n", "\r\n+CME ERROR: 12\r\n",
       "\r\n+COPS: 0\r\n\r\nOK\r\n"},
      {Sim::kAbsent, "\r\n+CME ERROR: 10\r\n", "\r\n+CME ERROR: 10\r\n",
       "\r\n+COPS: 0\r\n\r\nOK\r\n"},
  };
  // Each state gets a new modem, so nothing carries over. Without a ready card +CIMI is refused
  // with the card's error, while +COPS? still ends in OK but names no network.
  for (const auto& c : cases) {
    CModemModel m(EchoOff(), {}, WithSim(c.sim));
    EXPECT_EQ(Ask(m, "AT+CPIN?"), c.cpin);
    EXPECT_EQ(Ask(m, "AT+CIMI"), c.cimi);
    EXPECT_EQ(Ask(m, "AT+COPS?"), c.cops);
  }
}

TEST(ModemCard, PinOpensTheCardAndAWrongOneCostsAnAttemptUntilThePuk) {
  CModemModel m(EchoOff(), {}, WithSim(Sim::kPin));
  EXPECT_EQ(Ask(m, "AT+CPINR=\"SIM PIN\""), Info("+CPINR: SIM PIN,3,10"));
  EXPECT_EQ(Ask(m, "AT+CPIN=\"1111\""), "\r\n+CME ERROR: 16\r\n");
  EXPECT_EQ(Ask(m, "AT+CPINR=\"SIM PIN\""), Info("+CPINR: SIM PIN,2,10"));
  EXPECT_EQ(m.Card().sim, Sim::kPin);
  // A lost attempt changes the card too, so this is already true before the right PIN has been
  // given.
  EXPECT_TRUE(m.TakeCardChanged());
  EXPECT_EQ(Ask(m, "AT+CPIN=\"2580\""), kOk);
  EXPECT_EQ(Ask(m, "AT+CPIN?"), Info("+CPIN: READY"));
  EXPECT_EQ(m.Card().attempts, 3u);  // a right PIN gives the attempts back
  EXPECT_EQ(Ask(m, "AT+CPIN=\"2580\""), "\r\n+CME ERROR: 3\r\n");  // ready already

  CModemModel blocked(EchoOff(), {}, WithSim(Sim::kPin));
  // The card starts with three attempts. Two wrong PINs leave 2 and then 1, and both answer 16.
  // The third leaves none, so its own answer is already 12, the PUK error.
  for (int i = 0; i < 2; ++i) EXPECT_EQ(Ask(blocked, "AT+CPIN=\"0000\""), "\r\n+CME ERROR: 16\r\n");
  EXPECT_EQ(Ask(blocked, "AT+CPIN=\"0000\""), "\r\n+CME ERROR: 12\r\n");
  EXPECT_EQ(Ask(blocked, "AT+CPIN?"), Info("+CPIN: SIM PUK"));
  // Blocked, it takes nothing, the right PIN included.
  EXPECT_EQ(Ask(blocked, "AT+CPIN=\"2580\""), "\r\n+CME ERROR: 12\r\n");
}

TEST(ModemCard, AttemptsQueryInEachFamilysFormAndNoneElsewhere) {
  using Form = ModemStatus::AttemptsForm;
  const struct {
    Form form;
    const char* command;
    const char* answer;
  } cases[] = {
      {Form::kCpinr, "AT+CPINR=\"SIM PIN\"", "+CPINR: SIM PIN,3,10"},
      {Form::kQpinc, "AT+QPINC=\"SC\"", "+QPINC: \"SC\",3,10"},
      {Form::kHuawei, "AT^CPIN?", "^CPIN: SIM PIN,3,10,3,10,3"},
  };
  const char* const all[] = {"AT+CPINR=\"SIM PIN\"", "AT+QPINC=\"SC\"", "AT^CPIN?"};
  for (const auto& c : cases) {
    ModemStatus s = WithSim(Sim::kPin);
    s.attempts_form = c.form;
    CModemModel m(EchoOff(), {}, s);
    // Every modem is asked all three commands, nine pairs in all: three answer and six give ERROR.
    // One side is made a std::string because comparing two const char* would compare addresses.
    for (const char* command : all)
      EXPECT_EQ(Ask(m, command),
                std::string(command) == c.command ? Info(c.answer) : "\r\nERROR\r\n")
          << command;
  }
  ModemStatus none = WithSim(Sim::kPin);
  none.attempts_form = Form::kNone;
  CModemModel m(EchoOff(), {}, none);
  for (const char* command : all) EXPECT_EQ(Ask(m, command), "\r\nERROR\r\n") << command;
}

TEST(ModemCard, RequestSwitchedOffIsKeptAcrossAPowerCutAndInTheStateFile) {
  CModemModel m(EchoOff(), {}, WithSim(Sim::kPin));
  EXPECT_EQ(Ask(m, "AT+CLCK=\"SC\",2"), "\r\n+CME ERROR: 11\r\n");  // not while it waits
  EXPECT_EQ(Ask(m, "AT+CPIN=\"2580\""), kOk);
  EXPECT_EQ(Ask(m, "AT+CLCK=\"SC\",2"), Info("+CLCK: 1"));
  // A refused PIN must leave the request on, which the next query shows.
  EXPECT_EQ(Ask(m, "AT+CLCK=\"SC\",0,\"9999\""), "\r\n+CME ERROR: 16\r\n");
  EXPECT_EQ(Ask(m, "AT+CLCK=\"SC\",2"), Info("+CLCK: 1"));
  EXPECT_EQ(Ask(m, "AT+CLCK=\"SC\",0,\"2580\""), kOk);
  EXPECT_EQ(Ask(m, "AT+CLCK=\"SC\",2"), Info("+CLCK: 0"));

  // Time is just a number passed in: the cut comes at 1000 and the question at 10000, with no real
  // waiting. READY without a new PIN shows that the card itself kept the request off.
  m.PowerCycle(1000);
  EXPECT_EQ(Ask(m, "AT+CPIN?", 10000), Info("+CPIN: READY"));

  // The state file carries the card to a new modem process.
  std::string error;
  SimCard card;
  bool given = false;
  // One text holds the profile's lines and the card's, so ParseCard has to get past the profile's
  // lines to reach its own.
  ASSERT_TRUE(ParseCard(FormatProfile(m.Stored()) + FormatCard(m.Card()), &card, &given, &error));
  EXPECT_TRUE(given);
  CModemModel next(EchoOff(), {}, WithSim(Sim::kPin));
  // This modem is built with a card that waits for its PIN, so READY can only come from the card
  // set here, which replaces the first one.
  next.SetCard(card);
  EXPECT_EQ(Ask(next, "AT+CPIN?"), Info("+CPIN: READY"));

  // And a card whose request is on asks again after a power cut.
  CModemModel again(EchoOff(), {}, WithSim(Sim::kPin));
  // The PIN opens the card but does not switch the request off, so the cut brings the question
  // back.
  EXPECT_EQ(Ask(again, "AT+CPIN=\"2580\""), kOk);
  again.PowerCycle(1000);
  EXPECT_EQ(Ask(again, "AT+CPIN?", 10000), Info("+CPIN: SIM PIN"));
  ModemProfile p;
  // The same kind of joined text, read the other way round: the profile parser must accept the
  // card's lines, or one state file could not hold both.
  EXPECT_TRUE(ParseProfile(FormatProfile(p) + FormatCard(card), &p, &error)) << error;
}

TEST(ModemCard, S0RefusedWhileTheCardWaitsWhenAsked) {
  ModemStatus s = WithSim(Sim::kPin);
  s.s0_needs_pin = true;
  CModemModel m(EchoOff(), {}, s);
  // This error comes in words although cme_style is at its default, under which the other card
  // errors here are numbers such as 11.
  EXPECT_EQ(Ask(m, "ATS0=1"), "\r\n+CME ERROR: SIM PIN required\r\n");
  EXPECT_EQ(Ask(m, "AT+CPIN=\"2580\""), kOk);
  EXPECT_EQ(Ask(m, "ATS0=1"), kOk);
  CModemModel plain(EchoOff(), {}, WithSim(Sim::kPin));
  EXPECT_EQ(Ask(plain, "ATS0=1"), kOk);
}

TEST(ModemCard, IdentityNumberAndDataSettings) {
  ModemStatus s;
  s.number = "+4917012345678";
  s.access = 7;
  CModemModel m(EchoOff(), {}, s);
  EXPECT_EQ(Ask(m, "AT+CCID"), Info("+CCID: 89490200001122334455"));
  EXPECT_EQ(Ask(m, "AT+CNUM"), Info("+CNUM: \"\",\"+4917012345678\",145"));
  EXPECT_EQ(Ask(m, "AT+COPS?"), Info("+COPS: 0,0,\"Velmo Net\",7"));
  EXPECT_EQ(Ask(m, "AT+CBST?"), Info("+CBST: 7,0,1"));
  EXPECT_EQ(Ask(m, "AT+CBST=71,0,1"), kOk);
  EXPECT_EQ(Ask(m, "AT+CBST?"), Info("+CBST: 71,0,1"));
  EXPECT_EQ(Ask(m, "AT+CSNS?"), Info("+CSNS: 0"));
  CModemModel empty(EchoOff());
  EXPECT_EQ(Ask(empty, "AT+CNUM"), kOk);  // nothing stored on the card
}

// The data-call settings: set, read, their ranges, and where they live:
// in the active profile, stored by AT&W (or not, as some firmware does),
// back to the factory's with AT&F, and back to the stored ones with ATZ.
TEST(ModemData, SettingsSetQueriedAndStored) {
  const std::string kError = "\r\nERROR\r\n";
  CModemModel m(EchoOff());
  const struct {
    const char* command;
    std::string answer;
  } steps[] = {
      {"AT+IFC?", Info("+IFC: 2,2")},
      {"AT+ICF?", Info("+ICF: 3,3")},
      {"AT+CBST=?", Info("+CBST: (0-7,12,14,65,66,68,70,71,75),(0-2),(0-3)")},
      {"AT+CSNS=?", Info("+CSNS: (0-7)")},
      {"AT+IFC=?", Info("+IFC: (0-3),(0-3)")},
      {"AT+ICF=?", Info("+ICF: (1-6),(0-3)")},
      {"AT+CBST=71,0,1;+CSNS=4", kOk},
      {"AT+IFC=0,0", kOk},
      {"AT+ICF=3", kOk},  // the parity left as it was
      {"AT+ICF?", Info("+ICF: 3,3")},
      {"AT+CSNS=8", kError},
      {"AT+IFC=4,0", kError},
      {"AT+ICF=0,0", kError},
      {"AT+CBST=71,0,1,2", kError},
      {"AT+IFC=x", kError},
      {"AT+CBST?", Info("+CBST: 71,0,1")},
      {"AT+CSNS?", Info("+CSNS: 4")},
      {"AT+IFC?", Info("+IFC: 0,0")},
  };
  // The steps share one modem and must run in this order. A refused command changes nothing: after
  // +CSNS=8 the value is still 4, and after +IFC=4,0 and +IFC=x it is still 0,0.
  for (const auto& step : steps) EXPECT_EQ(Ask(m, step.command), step.answer) << step.command;
  // Not stored yet: shown in use only.
  EXPECT_EQ(m.Stored().cbst, "7,0,1");
  EXPECT_EQ(Ask(m, "AT&W"), kOk);
  EXPECT_EQ(m.Stored().cbst, "71,0,1");
  EXPECT_EQ(m.Stored().csns, "4");
  EXPECT_EQ(m.Stored().ifc, "0,0");
  // &F turns the echo back on, so E0 follows on the same line; otherwise the next answer would
  // begin with its command. ATZ then loads the stored profile, whose echo is off as well.
  EXPECT_EQ(Ask(m, "AT&FE0"), kOk);
  EXPECT_EQ(Ask(m, "AT+CBST?"), Info("+CBST: 7,0,1"));
  EXPECT_EQ(Ask(m, "ATZ"), kOk);
  EXPECT_EQ(Ask(m, "AT+CBST?"), Info("+CBST: 71,0,1"));
  EXPECT_NE(Ask(m, "AT&V").find("STORED PROFILE 0:\r\n\r\nE0 V1 &D2 &S0 S0:000 +IPR:9600 "
                                "+CBST:71,0,1 +CSNS:4 +IFC:0,0 +ICF:3,3"),
            std::string::npos);

  ModemTraits unstored;
  unstored.data_stored = false;
  CModemModel u(EchoOff(), {}, {}, unstored);
  // Here &W stores S0 but leaves the data settings out. The new +CBST stays in use until the power
  // cut, after which the modem starts from the stored 7,0,1.
  EXPECT_EQ(Ask(u, "AT+CBST=71,0,1;S0=1;&W"), kOk);
  EXPECT_EQ(u.Stored().cbst, "7,0,1");
  EXPECT_EQ(u.Stored().s0, 1u);
  EXPECT_EQ(Ask(u, "AT+CBST?"), Info("+CBST: 71,0,1"));
  u.PowerCycle(1000);
  EXPECT_EQ(Ask(u, "AT+CBST?", 10000), Info("+CBST: 7,0,1"));
}

// The state file keeps them across restarts of the simulator.
TEST(ModemData, StateFileKeepsThem) {
  ModemProfile p;
  p.cbst = "71,0,1";
  p.icf = "3,0";
  ModemProfile back;
  std::string error;
  ASSERT_TRUE(ParseProfile(FormatProfile(p), &back, &error)) << error;
  EXPECT_TRUE(back == p);
  // A semicolon where commas belong makes the value invalid, and the message has to name the line
  // it stands on.
  EXPECT_FALSE(ParseProfile("cbst=71;0\n", &back, &error));
  EXPECT_NE(error.find("line 1"), std::string::npos);
}

}  // namespace
