// The modem model's family traits: what the stored profile keeps, what ATZ
// and AT&F do to the rate, the restart and its announcement, autobaud, the
// layouts of AT&V, and a power cycle.
#include "modem_model.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace velmo::sim;
using RateStore = ModemTraits::RateStore;
using AtzRate = ModemTraits::AtzRate;

// Joins the bytes of the emissions in order and drops their delays and rates. A test that compares
// this text checks content alone; timing and rate have to be checked on the single emissions.
std::string Text(const std::vector<Emission>& out) {
  std::string text;
  for (const Emission& e : out) text += e.bytes;
  return text;
}

// Echo is off so that answers can be compared without the command in front of them. The other
// fields keep the defaults of ModemProfile, and the expected texts below depend on those, for
// example &D2 and S0:000.
ModemProfile At(Rate rate) {
  ModemProfile p;
  p.echo = false;
  p.rate = rate;
  return p;
}

// The configuration run's commands from time t on, 100 ms apart, at the
// rates the modem answers them. Returns the time after them.
Ms Configure(CModemModel& modem, Rate from, Rate to, Ms t = 0) {
  // The rate command is still answered at the old rate, and the modem listens at the new one from
  // then on. With from 9600 and to 4800, the first two lines go out at 9600 and the last two at
  // 4800. A line sent at the wrong one of the two would go unheard, and the profile would not be
  // stored.
  modem.Receive(t, "AT&F\r", from);
  modem.Receive(t + 100, "AT+IPR=" + std::to_string(to) + "\r", from);
  modem.Receive(t + 200, "ATE0&D0&S0S0=1\r", to);
  modem.Receive(t + 300, "AT&W\r", to);
  return t + 400;
}

TEST(ModemTraits, WhatAtWStoresAndWhenTheRateIsStored) {
  const struct {
    const char* name;
    ModemTraits traits;
    Rate stored_before_at_w;  // after AT+IPR=19200 alone
    Rate stored_rate;         // after AT&W
    // Where S0 is not stored, AT&W leaves the 0 that the modem was built with, although the active
    // value is 1 by then.
    unsigned stored_s0;
  } cases[] = {
      {"rate stored by AT&W", {}, 9600, 19200, 1},
      {"rate stored at once", [] { ModemTraits t; t.rate_store = RateStore::kAtOnce; return t; }(),
       19200, 19200, 1},
      {"rate never stored", [] { ModemTraits t; t.rate_store = RateStore::kNever; return t; }(),
       9600, 9600, 1},
      {"S0 not stored", [] { ModemTraits t; t.s0_stored = false; return t; }(), 9600, 19200, 0},
      {"&D not stored", [] { ModemTraits t; t.amp_d_stored = false; return t; }(), 9600,
       19200, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CModemModel modem(At(9600), {}, {}, c.traits);
    modem.Receive(0, "AT+IPR=19200\r", 9600);
    // AT+IPR alone touches the store only under kAtOnce. There the stored rate is already 19200
    // and the change is reported; in the other cases it is still 9600 and nothing is reported.
    EXPECT_EQ(modem.Stored().rate, c.stored_before_at_w);
    EXPECT_EQ(modem.TakeStoredChanged(), c.stored_before_at_w == 19200);
    // This goes out at 19200 in every case, because the active rate follows AT+IPR whatever the
    // store does with it.
    EXPECT_EQ(Text(modem.Receive(10, "ATS0=1&W\r", 19200)), "\r\nOK\r\n");
    EXPECT_TRUE(modem.TakeStoredChanged());
    // Under kNever the stored rate is still 9600 here, though the modem has just run AT&W at
    // 19200.
    EXPECT_EQ(modem.Stored().rate, c.stored_rate);
    EXPECT_EQ(modem.Stored().s0, c.stored_s0);
    // The traits decide what is kept, not what is in force: S0 is 1 in the active profile even in
    // the case that does not store it.
    EXPECT_EQ(modem.Active().s0, 1u);
    modem.Receive(20, "AT&D0&W\r", 19200);
    // The modem starts with &D2, so a stored 2 means that AT&W passed over the active &D0, and a
    // stored 0 means that it was written.
    EXPECT_EQ(modem.Stored().amp_d, c.traits.amp_d_stored ? 0u : 2u);
  }
}

TEST(ModemTraits, TightFramingEndsEachLineInOneCrLf) {
  ModemTraits tight;
  tight.tight_framing = true;
  CModemModel modem(At(9600), {}, {}, tight);
  // Between the information line and OK stands a single CR LF. Without the trait the same place
  // holds two, as in the AT+CFUN answers further down.
  EXPECT_EQ(Text(modem.Receive(0, "AT+CSQ\r", 9600)), "\r\n+CSQ: 20,99\r\nOK\r\n");
  EXPECT_EQ(Text(modem.Receive(100, "AT&V\r", 9600)),
            "\r\nACTIVE PROFILE:\r\nE0 V1 &D2 &S0 S0:000 +IPR:9600 +CBST:7,0,1 +CSNS:0 +IFC:2,2 +ICF:3,3\r\n"
            "STORED PROFILE 0:\r\nE0 V1 &D2 &S0 S0:000 +IPR:9600 +CBST:7,0,1 +CSNS:0 +IFC:2,2 +ICF:3,3\r\nOK\r\n");
  // Answers of one line are framed as always; numeric result codes too.
  EXPECT_EQ(Text(modem.Receive(200, "AT\r", 9600)), "\r\nOK\r\n");
  // V0 already applies to the result code of its own line, hence a bare "0" and CR. It stays in
  // force for the next command, whose information line then has no CR LF in front but keeps the
  // one behind it.
  EXPECT_EQ(Text(modem.Receive(300, "ATV0\r", 9600)), "0\r");
  EXPECT_EQ(Text(modem.Receive(400, "AT+CSQ\r", 9600)), "+CSQ: 20,99\r\n0\r");
}

TEST(ModemTraits, AtzLoadsTheStoredProfileAndTheRateItsFamilyGives) {
  const struct {
    AtzRate atz;
    Rate after;  // the line rate once ATZ's OK is out
  } cases[] = {{AtzRate::kStored, 2400}, {AtzRate::kKeep, 9600}, {AtzRate::kFactory, 57600}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.after));
    ModemTraits traits;
    traits.atz_rate = c.atz;
    // The stored rate is 2400, the active one 9600 and the factory one 57600. As the three differ,
    // the rate after ATZ tells which source it came from.
    traits.factory_rate = 57600;
    ModemProfile stored = At(2400);
    stored.s0 = 1;
    stored.echo = true;
    CModemModel modem(stored, {}, {}, traits);
    // Moves echo, S0 and rate away from the stored values, so that finding them back after ATZ
    // proves a load. The line goes out at 2400, where the modem starts, and the next one at 9600.
    modem.Receive(0, "ATE0S0=0+IPR=9600\r", 2400);
    // The rest of the line after Z is not carried out; the echo of the
    // line went out before the stored echo came back.
    const auto out = modem.Receive(10, "ATZS0=5\r", 9600);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].bytes, "\r\nOK\r\n");
    // OK leaves at the rate in force when ATZ came in. The new rate applies after the answer, even
    // though RateAt is asked about the same moment, 10.
    EXPECT_EQ(out[0].rate, 9600u);
    EXPECT_EQ(modem.RateAt(10), c.after);
    // 1 is the stored value. A 5 would mean that the rest of the line had run, a 0 that the
    // profile had not been loaded.
    EXPECT_EQ(modem.Active().s0, 1u);
    EXPECT_TRUE(modem.Active().echo);
    EXPECT_EQ(modem.Active().rate, c.after);
    // ATZ reads the store without writing it, so there must be nothing new to save.
    EXPECT_FALSE(modem.TakeStoredChanged());
  }
}

TEST(ModemTraits, AtFResetsTheRateOnlyWhereTheFamilyDoes) {
  ModemTraits traits;
  traits.amp_f_resets_rate = true;
  traits.factory_rate = 115200;
  CModemModel modem(At(9600), {}, {}, traits);
  const auto out = modem.Receive(0, "AT&F\r", 9600);
  ASSERT_EQ(out.size(), 1u);
  // As with ATZ, the OK still goes out at 9600, and RateAt reports 115200 once it is out.
  EXPECT_EQ(out[0].rate, 9600u);
  EXPECT_EQ(modem.RateAt(0), 115200u);
  // So the run's rate command that follows at the old rate goes unheard.
  EXPECT_TRUE(modem.Receive(100, "AT+IPR=9600\r", 9600).empty());
}

TEST(ModemTraits, RestartIsDeafForItsBootTimeThenAnnouncesItself) {
  const struct {
    ModemTraits::Boot boot;
    const char* announcement;
  } cases[] = {{ModemTraits::Boot::kRdy, "\r\nRDY\r\n"},
               {ModemTraits::Boot::kSysstart, "\r\n^SYSSTART\r\n"},
               {ModemTraits::Boot::kNone, ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.announcement);
    ModemTraits traits;
    traits.boot = c.boot;
    traits.boot_ms = 3000;
    ModemFaults faults;
    // The delay moves the start of the boot, since the restart waits until OK is out. OK to the
    // command at 1000 leaves at 1020, and 3000 ms of boot then end at 4020. The checks below sit
    // on both edges of that span.
    faults.delay_ms = 20;
    CModemModel modem(At(9600), faults, {}, traits);
    Configure(modem, 9600, 4800);
    // Makes the active profile differ from the stored one. The unsaved E1 is also why the restart
    // command is echoed as the first emission.
    modem.Receive(500, "ATS0=0E1\r", 4800);  // not stored
    const auto out = modem.Receive(1000, "AT+CFUN=1,1\r", 4800);
    // Guards the indexing below: the echo and OK come in every case, while a third emission exists
    // only where the family announces itself.
    ASSERT_GE(out.size(), 2u);
    EXPECT_EQ(out[0].bytes, "AT+CFUN=1,1\r");
    EXPECT_EQ(out[1].bytes, "\r\nOK\r\n");
    EXPECT_EQ(out[1].delay_ms, 20u);
    EXPECT_EQ(out[1].rate, 4800u);
    EXPECT_EQ(Text({out.begin() + 2, out.end()}), c.announcement);
    if (out.size() > 2) {
      // The delay of the announcement counts from the receipt of the command, not from the OK, so
      // it holds both the answer delay and the boot time.
      EXPECT_EQ(out[2].delay_ms, 20u + 3000u);
      EXPECT_EQ(out[2].rate, 4800u);
    }
    // The boot span includes its start and excludes its end: at 1019 OK is not out yet, at 1020
    // the modem is deaf, and at 4020 it hears again.
    EXPECT_FALSE(modem.Booting(1019));
    EXPECT_TRUE(modem.Booting(1020));
    EXPECT_TRUE(modem.Receive(4019, "AT\r", 4800).empty());
    EXPECT_FALSE(modem.Booting(4020));
    // Up again with the stored profile: echo off, S0 1.
    EXPECT_EQ(Text(modem.Receive(4020, "ATS0?\r", 4800)), "\r\n001\r\n\r\nOK\r\n");
  }
}

TEST(ModemTraits, CfunAnswersWithoutRestartingUnlessAskedTo) {
  // One modem serves all the cases in order. The query comes first, so it reads 1 before any case
  // sets another value, and the commands after AT+CFUN=4,0 show that the modem still answers
  // there.
  CModemModel modem(At(9600));
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"AT+CFUN?\r", "\r\n+CFUN: 1\r\n\r\nOK\r\n"},
      {"AT+CFUN=?\r", "\r\n+CFUN: (0,1,4),(0,1)\r\n\r\nOK\r\n"},
      {"AT+CFUN=1\r", "\r\nOK\r\n"},
      {"AT+CFUN=4,0\r", "\r\nOK\r\n"},
      {"AT+CFUN=4,1\r", "\r\nERROR\r\n"},
      {"AT+CFUN=2\r", "\r\nERROR\r\n"},
      {"AT+CFUN=1,2\r", "\r\nERROR\r\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Text(modem.Receive(0, c.in, 9600)), c.out) << c.in;
    EXPECT_FALSE(modem.Booting(0)) << c.in;
  }
}

TEST(ModemTraits, AutobaudHearsAnyRateUntilTheFirstAtAndReadsZero) {
  ModemTraits traits;
  traits.autobaud = true;
  // With the rate never stored, AT&W cannot pin the modem to 9600, which the restart below relies
  // on.
  traits.rate_store = RateStore::kNever;
  CModemModel modem(At(9600), {}, {}, traits);
  // The trait wins over the 9600 of the profile: until the first AT the modem has no fixed rate.
  EXPECT_EQ(modem.RateAt(0), kAutobaud);
  EXPECT_TRUE(modem.Hears(0, 300));
  EXPECT_TRUE(modem.Unsolicited(0, 1000).empty());
  // Locked to 19200 by the first AT; deaf at the others from then on.
  const auto out = modem.Receive(0, "xxAT+IPR?\r", 19200);
  // The two bytes before AT do not spoil the command. The query reads 0, the setting for autobaud,
  // and not the 19200 that was just detected.
  EXPECT_EQ(Text(out), "\r\n+IPR: 0\r\n\r\nOK\r\n");
  EXPECT_EQ(out[0].rate, 19200u);
  EXPECT_TRUE(modem.Receive(10, "AT\r", 9600).empty());
  // The run's rate command and AT&W: the rate is never stored, so the
  // restart comes up detecting again, and announces nothing.
  const Ms t = Configure(modem, 19200, 9600, 100);
  EXPECT_EQ(modem.RateAt(t), 9600u);
  const auto restart = modem.Receive(t, "AT+CFUN=1,1\r", 9600);
  EXPECT_EQ(Text(restart), "\r\nOK\r\n");
  // t is 500 here, from a start at 100 plus the 400 that Configure takes. The check lies 2000 ms
  // later, after the boot time that the traits have by default.
  EXPECT_EQ(modem.RateAt(t + 2000), kAutobaud);
  // 2400 has not been used before in this test, so an answer at that rate shows that detection
  // started afresh.
  EXPECT_EQ(Text(modem.Receive(t + 2000, "AT+IPR?\r", 2400)),
            "\r\n+IPR: 0\r\n\r\nOK\r\n");
}

TEST(ModemTraits, RateZeroNeedsAnAutobaudingModem) {
  ModemTraits traits;
  traits.autobaud = true;
  for (bool autobaud : {false, true}) {
    traits.autobaud = autobaud;
    CModemModel modem(At(9600), {}, {}, traits);
    EXPECT_EQ(Text(modem.Receive(0, "AT+IPR=0\r", 9600)),
              autobaud ? "\r\nOK\r\n" : "\r\nERROR\r\n");
    // An accepted AT+IPR=0 sends the modem back to detecting, although this very line had locked
    // it to 9600. A refused one leaves the rate as it was.
    EXPECT_EQ(modem.RateAt(0), autobaud ? kAutobaud : 9600u);
  }
}

TEST(ModemTraits, ProfileLayouts) {
  ModemProfile stored = At(9600);
  // S0 and &D differ from the factory values, so a block printed from the wrong profile shows up
  // in the comparison.
  stored.s0 = 1;
  stored.amp_d = 0;
  ModemTraits traits;
  traits.profile_layout = ModemTraits::ProfileLayout::kSeveral;
  traits.factory_rate = 115200;
  CModemModel several(stored, {}, {}, traits);
  // &D2 runs before &V on the same line, so the active block shows &D2 while stored profile 0
  // still has &D0. Profile 1 holds factory values: echo on, S0 0 and the factory rate of 115200.
  EXPECT_EQ(Text(several.Receive(0, "AT&D2&V\r", 9600)),
            "\r\nACTIVE PROFILE:\r\n"
            "\r\nE0 Q0 V1 X4 &C1 &D2 &S0\r\n"
            "\r\nS00:001 S02:043 S03:013 S04:010 S05:008\r\n"
            "\r\n+IPR: 9600\r\n"
            "\r\n+CBST: 7,0,1 +CSNS: 0 +IFC: 2,2 +ICF: 3,3\r\n"
            "\r\nSTORED PROFILE 0:\r\n"
            "\r\nE0 Q0 V1 X4 &C1 &D0 &S0\r\n"
            "\r\nS00:001 S02:043 S03:013 S04:010 S05:008\r\n"
            "\r\n+IPR: 9600\r\n"
            "\r\n+CBST: 7,0,1 +CSNS: 0 +IFC: 2,2 +ICF: 3,3\r\n"
            "\r\nSTORED PROFILE 1:\r\n"
            "\r\nE1 Q0 V1 X4 &C1 &D2 &S0\r\n"
            "\r\nS00:000 S02:043 S03:013 S04:010 S05:008\r\n"
            "\r\n+IPR: 115200\r\n"
            "\r\n+CBST: 7,0,1 +CSNS: 0 +IFC: 2,2 +ICF: 3,3\r\n"
            "\r\nOK\r\n");
  traits.profile_layout = ModemTraits::ProfileLayout::kNone;
  CModemModel none(stored, {}, {}, traits);
  EXPECT_EQ(Text(none.Receive(0, "AT&V\r", 9600)), "\r\nERROR\r\n");
}

TEST(ModemTraits, PowerCycleBootsFromTheStoredProfile) {
  ModemTraits traits;
  traits.boot_ms = 500;
  ModemFaults faults;
  // ATI silences the modem, which gives the power cut a state to clear.
  faults.silent_at = "ATI";
  CModemModel modem(At(9600), faults, {}, traits);
  Configure(modem, 9600, 38400);
  // S0 is 1 in the store after Configure and 0 in the active profile after this, so the 001 read
  // at the end can only come from the store.
  modem.Receive(400, "ATS0=0\r", 38400);
  modem.Receive(500, "ATI\r", 38400);
  EXPECT_TRUE(modem.Silent());
  const auto out = modem.PowerCycle(600);
  // A power cut answers no command, so there is no OK, only the announcement. Its delay counts
  // from the cut: 600 plus 500 makes 1100, the first moment at which the modem hears again.
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].bytes, "\r\nRDY\r\n");
  EXPECT_EQ(out[0].delay_ms, 500u);
  EXPECT_EQ(out[0].rate, 38400u);
  EXPECT_TRUE(modem.Booting(1099));
  EXPECT_EQ(Text(modem.Receive(1100, "ATS0?\r", 38400)), "\r\n001\r\n\r\nOK\r\n");
  EXPECT_FALSE(modem.Silent());
}

TEST(ModemTraits, ErrorAtRefusesThoseCommandsAlone) {
  ModemFaults faults;
  // One entry is in lower case on purpose: commands are matched without regard to case.
  faults.error_at = {"ATZ", "at+ipr?"};
  CModemModel modem(At(9600), faults);
  EXPECT_EQ(Text(modem.Receive(0, "ATZ\r", 9600)), "\r\nERROR\r\n");
  EXPECT_EQ(Text(modem.Receive(0, "AT+IPR?\r", 9600)), "\r\nERROR\r\n");
  EXPECT_EQ(Text(modem.Receive(0, "AT\r", 9600)), "\r\nOK\r\n");
}

}  // namespace
