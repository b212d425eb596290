// Two modem models calling each other on the virtual clock, the network
// between them played by a few lines here as the simulator's link plays it.
#include "modem_model.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace velmo::sim;

ModemProfile Quiet(unsigned s0 = 0) {
  ModemProfile p;
  p.echo = false;
  p.s0 = s0;
  return p;
}

NetworkLine Line(bool coverage, bool data, bool busy, bool auto_answer) {
  NetworkLine line;
  line.coverage = coverage;
  line.data_service = data;
  line.busy = busy;
  line.auto_answer = auto_answer;
  line.no_answer_ms = 9000;
  return line;
}

// Caller "111" and callee "222"; everything each sends is kept as text.
struct Bench {
  explicit Bench(const NetworkLine& callee_line = Line(true, true, false, true),
                 unsigned s0 = 2,
                 const NetworkLine& caller_line = Line(true, true, false, true))
      : caller(Quiet()), callee(Quiet(s0)) {
    caller.SetNetworkLine(caller_line);
    callee.SetNetworkLine(callee_line);
  }

  void Type(CModemModel& modem, const std::string& bytes) {
    Take(modem, modem.Receive(now, bytes, 9600));
    Pump();
  }
  // Moves the clock on in small steps, as the program's poll would.
  void Wait(Ms ms) {
    for (const Ms until = now + ms; now < until;) {
      now += 10;
      Take(caller, caller.CallTick(now));
      Take(callee, callee.CallTick(now));
      Pump();
    }
  }
  void Take(CModemModel& modem, const std::vector<Emission>& out) {
    for (const Emission& e : out) (&modem == &caller ? caller_saw : callee_saw) += e.bytes;
  }
  void Pump() {
    for (bool again = true; again;) {
      again = false;
      for (CModemModel* from : {&caller, &callee}) {
        CModemModel& to = from == &caller ? callee : caller;
        for (const CallSignal& s : from->TakeCallSignals()) {
          again = true;
          switch (s.kind) {
            case CallSignal::Kind::kDial: {
              const CallOffer offer = s.number == "222" && from == &caller
                                          ? to.OfferCall(now, s.voice, s.rate)
                                          : CallOffer::kUnreachable;
              if (offer != CallOffer::kRings)
                Take(*from, from->CallEnded(now, offer == CallOffer::kBusy
                                                     ? CallEnd::kBusy
                                                     : CallEnd::kNoCarrier));
              break;
            }
            case CallSignal::Kind::kAnswer: Take(to, to.CallAnswered(now, s.voice)); break;
            case CallSignal::Kind::kHangUp: Take(to, to.CallEnded(now, CallEnd::kNoCarrier)); break;
            case CallSignal::Kind::kData: Take(to, to.CallData(now, s.bytes)); break;
          }
        }
      }
    }
  }

  Ms now = 0;
  CModemModel caller, callee;
  std::string caller_saw, callee_saw;
};

// What each side shows of a data call, for each callee's terms, S0 and ring
// format, within the caller's release time.
TEST(ModemCall, DataCallOutcomeFollowsTheCalleesTerms) {
  const struct {
    const char* name;
    NetworkLine line;
    unsigned s0;
    const char* callee_setup;
    const char* caller_sees;
    const char* callee_sees;
  } cases[] = {
      {"answered after two rings", Line(true, true, false, true), 2, "AT+CRC=1\r",
       "\r\nCONNECT 9600\r\n",
       "\r\nOK\r\n\r\n+CRING: REL ASYNC\r\n\r\n+CRING: REL ASYNC\r\n\r\nCONNECT 9600\r\n"},
      {"plain RING without +CRC", Line(true, true, false, true), 1, "",
       "\r\nCONNECT 9600\r\n", "\r\nRING\r\n\r\nCONNECT 9600\r\n"},
      {"no data service: a voice call", Line(true, false, false, true), 1, "AT+CRC=1\r",
       "\r\nNO CARRIER\r\n",
       "\r\nOK\r\n\r\n+CRING: VOICE\r\n\r\n+CRING: VOICE\r\n\r\n+CRING: VOICE\r\n\r\n"
       "+CRING: VOICE\r\n\r\n+CRING: VOICE\r\n"},
      {"S0 not acted on", Line(true, true, false, false), 1, "",
       "\r\nNO CARRIER\r\n",
       "\r\nRING\r\n\r\nRING\r\n\r\nRING\r\n\r\nRING\r\n\r\nRING\r\n"},
      {"S0 at 0", Line(true, true, false, true), 0, "", "\r\nNO CARRIER\r\n",
       "\r\nRING\r\n\r\nRING\r\n\r\nRING\r\n\r\nRING\r\n\r\nRING\r\n"},
      {"busy", Line(true, true, true, true), 2, "", "\r\nBUSY\r\n", ""},
      {"no coverage", Line(false, true, false, true), 2, "", "\r\nNO CARRIER\r\n", ""},
  };
  for (const auto& c : cases) {
    Bench bench(c.line, c.s0);
    bench.Type(bench.callee, c.callee_setup);
    bench.Type(bench.caller, "ATD 222\r");
    bench.Wait(9500);
    EXPECT_EQ(bench.caller_saw, c.caller_sees) << c.name;
    EXPECT_EQ(bench.callee_saw, c.callee_sees) << c.name;
    // Whatever happened, both take commands again once the caller hangs up.
    bench.Wait(1100);
    bench.Type(bench.caller, "+++");
    bench.Wait(1100);
    bench.Type(bench.caller, "ATH\r");
    bench.Type(bench.callee, "ATH\r");
    bench.caller_saw.clear();
    bench.Type(bench.caller, "AT\r");
    EXPECT_EQ(bench.caller_saw, "\r\nOK\r\n") << c.name;
  }
}

TEST(ModemCall, DialsThatGoNowhereFail) {
  const struct {
    const char* dial;
    NetworkLine caller_line;
    const char* sees;
  } cases[] = {
      {"ATD333\r", Line(true, true, false, true), "\r\nNO CARRIER\r\n"},  // nobody has it
      {"ATD222\r", Line(false, true, false, true), "\r\nNO CARRIER\r\n"},  // we have no coverage
      {"ATD\r", Line(true, true, false, true), "\r\nERROR\r\n"},  // no number
  };
  for (const auto& c : cases) {
    Bench bench(Line(true, true, false, true), 2, c.caller_line);
    bench.Type(bench.caller, c.dial);
    bench.Wait(1000);
    EXPECT_EQ(bench.caller_saw, c.sees) << c.dial;
    EXPECT_EQ(bench.callee_saw, "") << c.dial;
  }
}

TEST(ModemCall, DataPassesBothWaysAndHangUpReachesTheFarEnd) {
  Bench bench;
  bench.Type(bench.caller, "ATD222\r");
  bench.Wait(2500);
  bench.caller_saw.clear();
  bench.callee_saw.clear();
  bench.Type(bench.caller, "AT\rhello");  // data now, not a command
  bench.Type(bench.callee, "world");
  EXPECT_EQ(bench.callee_saw, "AT\rhello");
  EXPECT_EQ(bench.caller_saw, "world");

  bench.caller_saw.clear();
  bench.callee_saw.clear();
  bench.Wait(1000);
  bench.Type(bench.caller, "+++");
  bench.Wait(500);
  EXPECT_EQ(bench.caller_saw, "") << "command mode only after the guard time";
  bench.Wait(600);
  EXPECT_EQ(bench.caller_saw, "\r\nOK\r\n");
  bench.Type(bench.caller, "ATH\r");
  EXPECT_EQ(bench.callee_saw, "+++\r\nNO CARRIER\r\n");
  bench.callee_saw.clear();
  bench.Type(bench.callee, "AT\r");
  EXPECT_EQ(bench.callee_saw, "\r\nOK\r\n");
}

TEST(ModemCall, EscapeNeedsSilenceOnBothSides) {
  const struct {
    const char* name;
    Ms before;       // silence before the +++
    const char* after;  // sent 200 ms after it
    bool escaped;
  } cases[] = {
      {"guarded", 1100, "", true},
      {"too soon after data", 300, "", false},
      {"data follows within the guard", 1100, "x", false},
  };
  for (const auto& c : cases) {
    Bench bench;
    bench.Type(bench.caller, "ATD222\r");
    bench.Wait(2500);
    bench.Type(bench.caller, "data");
    bench.Wait(c.before);
    bench.caller_saw.clear();
    bench.Type(bench.caller, "+++");
    bench.Wait(200);
    bench.Type(bench.caller, c.after);
    bench.Wait(1500);
    EXPECT_EQ(bench.caller_saw, c.escaped ? "\r\nOK\r\n" : "") << c.name;
    EXPECT_EQ(bench.caller.Call().phase == CallState::Phase::kOnline, !c.escaped) << c.name;
  }
}

TEST(ModemCall, EscapedCallGoesBackOnlineWithO) {
  Bench bench;
  bench.Type(bench.caller, "ATD222\r");
  bench.Wait(3500);
  bench.Type(bench.caller, "+++");
  bench.Wait(1100);
  bench.caller_saw.clear();
  bench.Type(bench.caller, "ATO\r");
  bench.Type(bench.callee, "back");
  EXPECT_EQ(bench.caller_saw, "\r\nCONNECT 9600\r\nback");
}

TEST(ModemCall, VoiceCallsAndADataCallTakenAsVoice) {
  {
    Bench bench;
    bench.Type(bench.callee, "AT+CRC=1\r");
    bench.Type(bench.caller, "ATD222;\r");
    bench.Wait(100);
    bench.Type(bench.callee, "ATA\r");
    EXPECT_EQ(bench.caller_saw, "\r\nOK\r\n");
    EXPECT_EQ(bench.callee_saw, "\r\nOK\r\n\r\n+CRING: VOICE\r\n\r\nOK\r\n");
    EXPECT_EQ(bench.caller.Call().phase, CallState::Phase::kVoice);
    bench.Type(bench.callee, "ATH\r");
    EXPECT_EQ(bench.caller_saw, "\r\nOK\r\n\r\nNO CARRIER\r\n");
  }
  {
    // Without the data service the answered data call has no bearer.
    Bench bench(Line(true, false, false, true));
    bench.Type(bench.caller, "ATD222\r");
    bench.Wait(100);
    bench.Type(bench.callee, "ATA\r");
    EXPECT_EQ(bench.caller_saw, "\r\nNO CARRIER\r\n");
    EXPECT_EQ(bench.caller.Call().phase, CallState::Phase::kIdle);
  }
}

TEST(ModemCall, ACallEndsWithARestartAndNotBefore) {
  Bench bench;
  bench.Type(bench.caller, "ATD222\r");
  bench.Wait(2500);
  bench.callee_saw.clear();
  bench.Type(bench.caller, "AT+CFUN=1,1\r");  // data, not a restart
  EXPECT_EQ(bench.callee.Call().phase, CallState::Phase::kOnline);
  bench.Take(bench.caller, bench.caller.PowerCycle(bench.now));
  bench.Pump();
  EXPECT_EQ(bench.callee_saw, "AT+CFUN=1,1\r\r\nNO CARRIER\r\n");
  EXPECT_EQ(bench.caller.Call().phase, CallState::Phase::kIdle);
}

TEST(ModemCall, NumbersRouteByTheirDigits) {
  EXPECT_EQ(RoutedDigits("+49 170 1234567"), "491701234567");
  EXPECT_EQ(RoutedDigits("T0170-123;"), "0170123");
  EXPECT_EQ(BearerRate("7,0,1"), 9600u);
  EXPECT_EQ(BearerRate("71,0,1"), 9600u);
  EXPECT_EQ(BearerRate("14,0,1"), 14400u);
  EXPECT_EQ(BearerRate("0,0,1"), 0u);
}

TEST(ModemCall, RingFormatReadsBack) {
  CModemModel modem(Quiet());
  std::string text;
  for (const Emission& e : modem.Receive(0, "AT+CRC=1;+CRC?;+CRC=?\r", 9600)) text += e.bytes;
  EXPECT_EQ(text, "\r\n+CRC: 1\r\n\r\n+CRC: (0,1)\r\n\r\nOK\r\n");
  text.clear();
  for (const Emission& e : modem.Receive(0, "AT+CRC=2\r", 9600)) text += e.bytes;
  EXPECT_EQ(text, "\r\nERROR\r\n");
}

}  // namespace
