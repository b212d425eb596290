/*
 * Drives the book that decides, from the ports present at each moment, which port is due for a
 * turn and which for a look. Time is a number of milliseconds passed in by the test, so settling
 * and pauses are checked to the millisecond without waiting. `Take` hands out what is due and
 * makes the port busy; the test then plays the worker and reports with `TurnEnded` or `LookEnded`,
 * and that report decides what comes next and when. The IMEIs reported along the way tell whether
 * a port still has the same modem and whether another port may work on it.
 */
#include "workbench/watch_book.h"

#include <gtest/gtest.h>

namespace {

using velmo::workbench::WatchBook;

using Ports = std::vector<std::string>;
using Ended = WatchBook::Ended;
using Heard = WatchBook::Heard;
using Seen = WatchBook::Seen;
// Most times below are written relative to these, but the fixed ones beside them assume their
// sizes: silences of 600 and 1200 ms must be shorter than kSettle, and 5000 + kSettle must not lie
// past 7000. Changing a constant can put a test's moments out of order.
constexpr std::uint64_t kSettle = WatchBook::kSettleMs;
constexpr std::uint64_t kReprobe = WatchBook::kReprobeMs;
constexpr std::uint64_t kLook = WatchBook::kLookEveryMs;

// "turn PORT", "turn PORT again", "look PORT"
std::vector<std::string> Words(const std::vector<WatchBook::Due>& due) {
  std::vector<std::string> words;
  for (const WatchBook::Due& d : due)
    words.push_back((d.look ? "look " : "turn ") + d.port + (d.repeat ? " again" : ""));
  return words;
}

// Fills only the first rate; the others stay 0, which `RatesOf` takes as an unused place.
WatchBook::Modem At(unsigned long rate, const std::string& imei = "") {
  WatchBook::Modem modem;
  modem.rates[0] = rate;
  modem.imei = imei;
  return modem;
}

std::vector<unsigned long> RatesOf(const WatchBook::Due& due) {
  std::vector<unsigned long> rates;
  for (unsigned long rate : due.modem.rates)
    if (rate != 0) rates.push_back(rate);
  return rates;
}

TEST(WatchBook, APortSettlesBeforeItsTurnAndAFlickerStartsTheSettlingAnew) {
  WatchBook book;
  EXPECT_EQ(Words(book.Take({"/dev/a", "/dev/b"}, 0)), Ports{});
  EXPECT_EQ(Words(book.Take({"/dev/a"}, 500)), Ports{});  // b flickers
  EXPECT_EQ(Words(book.Take({"/dev/a", "/dev/b"}, 600)), Ports{});
  EXPECT_EQ(Words(book.Take({"/dev/a", "/dev/b"}, kSettle - 1)), Ports{});
  // a has been there since 0 and is due exactly at kSettle. b's count began again at 600, so it
  // has to wait until 600 + kSettle.
  EXPECT_EQ(Words(book.Take({"/dev/a", "/dev/b"}, kSettle)), Ports{"turn /dev/a"});
  EXPECT_TRUE(book.Busy("/dev/a"));
  EXPECT_EQ(Words(book.Take({"/dev/a", "/dev/b"}, 600 + kSettle)), Ports{"turn /dev/b"});
  EXPECT_EQ(Words(book.Take({"/dev/a", "/dev/b"}, 700 + kSettle)), Ports{}) << "both busy";
}

TEST(WatchBook, AFlappingPortNeverSettles) {
  // Present and gone every 100 ms for two minutes: no turn at all.
  WatchBook book;
  // Present at 0, 200, 400 and so on, absent at 100, 300, 500. Each return starts the settling
  // again, so it does not get past 100 ms.
  for (std::uint64_t t = 0; t < 120000; t += 100)
    ASSERT_EQ(Words(book.Take(t % 200 == 0 ? std::set<std::string>{"/dev/a"}
                                           : std::set<std::string>{},
                              t)),
              Ports{})
        << t;
  EXPECT_FALSE(book.AnyBusy());
}

TEST(WatchBook, AConfiguredModemIsLookedAtAndNotRunAgainAfterAFlicker) {
  WatchBook book;
  book.Take({"/dev/a"}, 0);
  ASSERT_EQ(Words(book.Take({"/dev/a"}, kSettle)), Ports{"turn /dev/a"});
  book.TurnEnded("/dev/a", Ended::kConfigured, At(9600), 10000);
  EXPECT_EQ(Words(book.Take({"/dev/a"}, 10000 + kLook - 1)), Ports{});
  const std::vector<WatchBook::Due> due = book.Take({"/dev/a"}, 10000 + kLook);
  ASSERT_EQ(Words(due), Ports{"look /dev/a"});
  EXPECT_EQ(RatesOf(due[0]), (std::vector<unsigned long>{9600}));
  EXPECT_EQ(book.LookEnded("/dev/a", Heard::kAnswered, "", 15100), Seen::kStays);
  // The port leaves for less than the settling time: the same port, still
  // configured, looked at again, never run again.
  std::vector<std::string> gone;
  EXPECT_EQ(Words(book.Take({}, 16000, &gone)), Ports{});
  EXPECT_EQ(Words(book.Take({}, 16000 + kSettle - 1, &gone)), Ports{});
  EXPECT_EQ(gone, Ports{});
  // Back at the very moment its absence would have lasted kSettle. No `Take` saw it missing for
  // that long, so its record stands and `gone` stays empty.
  EXPECT_EQ(Words(book.Take({"/dev/a"}, 16000 + kSettle)), Ports{});
  // Counted from the end of the last look at 15100; the flicker in between has not moved it.
  EXPECT_EQ(Words(book.Take({"/dev/a"}, 15100 + kLook)), Ports{"look /dev/a"});
}

TEST(WatchBook, APortGoneForTheSettlingTimeIsNewWhenItComesBack) {
  // The port leaves either after its turn has ended or while the turn still goes on.
  for (bool busy : {false, true}) {
    SCOPED_TRACE(busy);
    WatchBook book;
    book.Take({"/dev/a"}, 0);
    book.Take({"/dev/a"}, kSettle);
    if (!busy) book.TurnEnded("/dev/a", Ended::kConfigured, At(9600), 3000);
    std::vector<std::string> gone;
    book.Take({}, 4000, &gone);
    EXPECT_EQ(Words(book.Take({}, 4000 + kSettle, &gone)), Ports{});
    EXPECT_EQ(gone, Ports{"/dev/a"});
    gone.clear();
    EXPECT_EQ(Words(book.Take({}, 5000 + kSettle, &gone)), Ports{});
    EXPECT_EQ(gone, Ports{}) << "told once";
    // Back while its turn still goes on: new only once that turn has ended.
    EXPECT_EQ(Words(book.Take({"/dev/a"}, 7000)), Ports{});
    if (busy) {
      // This result belongs to the stay that is over, so it does not make the port configured.
      // Settling starts with the `Take` at 7200, and a turn, not a look, is due at 7200 + kSettle.
      book.TurnEnded("/dev/a", Ended::kConfigured, At(9600), 7100);
      EXPECT_EQ(Words(book.Take({"/dev/a"}, 7200)), Ports{});
      EXPECT_EQ(Words(book.Take({"/dev/a"}, 7200 + kSettle)), Ports{"turn /dev/a"});
    } else {
      // With no turn open, settling counts from 7000, when the port was first seen again.
      EXPECT_EQ(Words(book.Take({"/dev/a"}, 7000 + kSettle)), Ports{"turn /dev/a"});
    }
  }
}

TEST(WatchBook, APortWithoutAModemIsWalkedAgainAfterThePause) {
  WatchBook book;
  book.Take({"/dev/a"}, 0);
  book.Take({"/dev/a"}, kSettle);
  book.TurnEnded("/dev/a", Ended::kNoModem, {}, 13000);
  EXPECT_EQ(Words(book.Take({"/dev/a"}, 13000 + kReprobe - 1)), Ports{});
  EXPECT_EQ(Words(book.Take({"/dev/a"}, 13000 + kReprobe)), Ports{"turn /dev/a again"});
  // A failed turn still found a modem, so the port is looked at from now on instead of walked
  // again, and the look is given both rates in their order.
  WatchBook::Modem failed = At(2400);
  failed.rates[1] = 9600;
  book.TurnEnded("/dev/a", Ended::kFailed, failed, 30000);
  const std::vector<WatchBook::Due> due = book.Take({"/dev/a"}, 30000 + kLook);
  ASSERT_EQ(Words(due), Ports{"look /dev/a"});
  EXPECT_EQ(RatesOf(due[0]), (std::vector<unsigned long>{2400, 9600}));
}

// The silence is measured from the end of the first silent look. At kSettle - 1 an answer still
// makes it a flicker; still silent at kSettle, the modem has left.
TEST(WatchBook, ASilenceShorterThanTheSettlingTimeIsAFlickerALongerOneANewModem) {
  // Each row: the moments of the looks after the first silent one (all
  // silent but the last when it answers), and what the book makes of it.
  const struct {
    std::vector<std::uint64_t> silent_after;  // ms after the first silent look
    bool answers_at_last;
    Seen last;
    Ports then;  // due right after the last look
  } cases[] = {
      {{}, false, Seen::kSilent, {}},
      {{600, 1200}, false, Seen::kSilent, {}},
      {{600, kSettle - 1}, true, Seen::kStays, {}},
      {{600, 1200, kSettle}, false, Seen::kModemLeft, {"turn /dev/a"}},
  };
  for (const auto& c : cases) {
    WatchBook book;
    book.Take({"/dev/a"}, 0);
    book.Take({"/dev/a"}, kSettle);
    book.TurnEnded("/dev/a", Ended::kConfigured, At(9600), 10000);
    std::uint64_t t = 10000 + kLook;
    ASSERT_EQ(Words(book.Take({"/dev/a"}, t)), Ports{"look /dev/a"});
    Seen seen = book.LookEnded("/dev/a", Heard::kSilent, "", t);
    for (std::size_t i = 0; i < c.silent_after.size(); ++i) {
      const std::uint64_t at = t + c.silent_after[i];
      // After a silent look the next one comes soon, not after kLook, which is why one is due at
      // each of these offsets.
      ASSERT_EQ(Words(book.Take({"/dev/a"}, at)), Ports{"look /dev/a"}) << at;
      const bool last = i + 1 == c.silent_after.size();
      seen = book.LookEnded("/dev/a", last && c.answers_at_last ? Heard::kAnswered : Heard::kSilent,
                            "", at);
    }
    EXPECT_EQ(seen, c.last);
    const std::uint64_t after = t + (c.silent_after.empty() ? 0 : c.silent_after.back());
    // Asked at the same moment as the last report: the turn after kModemLeft is due at once, as
    // the port itself has been present all along and need not settle again.
    EXPECT_EQ(Words(book.Take({"/dev/a"}, after)), c.then);
  }
}

TEST(WatchBook, AnotherImeiIsANewModemAndAConfiguredImeiIsKnownEverywhere) {
  WatchBook book;
  book.Take({"/dev/a", "/dev/b"}, 0);
  book.Take({"/dev/a", "/dev/b"}, kSettle);
  book.TurnEnded("/dev/a", Ended::kConfigured, At(9600, "490154203237518"), 10000);
  book.TurnEnded("/dev/b", Ended::kFailed, At(9600, "351756051523999"), 10000);
  EXPECT_EQ(book.ConfiguredImeis(), (std::vector<std::string>{"490154203237518"}))
      << "only what was configured is protected from a second run";
  const std::vector<WatchBook::Due> due = book.Take({"/dev/a", "/dev/b"}, 10000 + kLook);
  ASSERT_EQ(Words(due), (Ports{"look /dev/a", "look /dev/b"}));
  EXPECT_EQ(due[0].modem.imei, "490154203237518") << "read again by the look";
  EXPECT_EQ(book.LookEnded("/dev/a", Heard::kAnswered, "490154203237518", 15100), Seen::kStays);
  EXPECT_EQ(book.LookEnded("/dev/b", Heard::kAnswered, "", 15100), Seen::kStays)
      << "nothing readable: no grounds for another modem";
  ASSERT_EQ(Words(book.Take({"/dev/a", "/dev/b"}, 15100 + kLook)),
            (Ports{"look /dev/a", "look /dev/b"}));
  // Another IMEI is believed once the next look, soon after, reads it again.
  EXPECT_EQ(book.LookEnded("/dev/a", Heard::kAnswered, "356938035643809", 20200),
            Seen::kStays);
  // A look that did not take place is not taken for silence, so b keeps the long interval and only
  // a is due after kRelookMs.
  EXPECT_EQ(book.LookEnded("/dev/b", Heard::kNotLooked, "", 20200), Seen::kNotLooked);
  ASSERT_EQ(Words(book.Take({"/dev/a", "/dev/b"}, 20200 + WatchBook::kRelookMs)),
            Ports{"look /dev/a"});
  // The second reading in a row of the same other IMEI, at 20200 and now at 20800, is what makes
  // it another modem. The turn that follows is due without settling.
  EXPECT_EQ(book.LookEnded("/dev/a", Heard::kAnswered, "356938035643809", 20800),
            Seen::kOtherModem);
  EXPECT_EQ(Words(book.Take({"/dev/a", "/dev/b"}, 20800)), Ports{"turn /dev/a"});
  // The modem once on a, now on b, is known there: not written again.
  book.TurnEnded("/dev/a", Ended::kConfigured, At(9600, "356938035643809"), 30000);
  // The first modem's IMEI stays in the list though a different modem now sits on its port; that
  // is how it is recognised on b.
  EXPECT_EQ(book.ConfiguredImeis().size(), 2u);
  book.TurnEnded("/dev/b", Ended::kKnown, At(9600, "490154203237518"), 30000);
  EXPECT_EQ(book.ImeiOf("/dev/b"), "490154203237518");
}

TEST(WatchBook, AnInterruptedTurnIsNotRepeated) {
  WatchBook book;
  book.Take({"/dev/a"}, 0);
  book.Take({"/dev/a"}, kSettle);
  book.TurnEnded("/dev/a", Ended::kInterrupted, {}, 3000);
  EXPECT_FALSE(book.AnyBusy());
  // Neither a turn nor a look, though the port is still there.
  EXPECT_EQ(Words(book.Take({"/dev/a"}, 100000)), Ports{});
}

// The last digit is a Luhn check digit. For 49015420323751 the sum, with every second digit
// doubled, is 52, so 8 completes it to 60 and 9 does not. All zeros add up to 0 and pass that sum,
// so they need a rule of their own.
TEST(WatchBook, OnlyARealImeiTellsModemsApart) {
  const struct {
    const char* imei;
    const char* identity;
  } cases[] = {
      {"490154203237518", "490154203237518"},
      {"490154203237519", ""},   // the check digit is wrong
      {"000000000000000", ""},   // the placeholder of cheap modems
      {"49015420323751", ""},    // 14 digits
      {"4901542032375180", ""},  // 16: an IMEISV
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(WatchBook::Identity(c.imei), c.identity) << c.imei;

  // Configured with no real IMEI: known by the port's presence, the looks
  // read no IMEI, and nothing is protected from a second run by it.
  for (const char* imei : {"490154203237519", "000000000000000"}) {
    SCOPED_TRACE(imei);
    WatchBook book;
    book.Take({"/dev/a"}, 0);
    book.Take({"/dev/a"}, kSettle);
    book.TurnEnded("/dev/a", Ended::kConfigured, At(9600, imei), 10000);
    EXPECT_EQ(book.ConfiguredImeis(), Ports{});
    EXPECT_EQ(book.ImeiOf("/dev/a"), "");
    const std::vector<WatchBook::Due> due = book.Take({"/dev/a"}, 10000 + kLook);
    ASSERT_EQ(Words(due), Ports{"look /dev/a"});
    EXPECT_EQ(due[0].modem.imei, "");
  }
}

TEST(WatchBook, AnImeiThatReadsDifferentlyEachTimeIsTheSameModem) {
  const std::string x = "490154203237518", y = "356938035643809", z = "352099001761481";
  WatchBook book;
  book.Take({"/dev/a"}, 0);
  book.Take({"/dev/a"}, kSettle);
  book.TurnEnded("/dev/a", Ended::kConfigured, At(9600, x), 10000);
  std::uint64_t t = 10000 + kLook;
  // One round: the look is handed out at `t`, reported 100 ms later, and `t` moves on to the next.
  // The calls share `t` and the book, so their order is part of the test.
  auto look = [&](Heard heard, const std::string& imei) {
    EXPECT_EQ(Words(book.Take({"/dev/a"}, t)), Ports{"look /dev/a"}) << t;
    const Seen seen = book.LookEnded("/dev/a", heard, imei, t + 100);
    t += 100 + kLook;  // whichever look is due, it is due by then
    return seen;
  };
  // A silence between two readings starts the comparison anew.
  EXPECT_EQ(look(Heard::kAnswered, y), Seen::kStays);
  // Without this silence, y before it and z after it would be two different readings in a row, and
  // the next look would already give kImeiUnsteady.
  EXPECT_EQ(look(Heard::kSilent, ""), Seen::kSilent);
  EXPECT_EQ(look(Heard::kAnswered, z), Seen::kStays);
  // So does the modem's own IMEI, and one that is no IMEI changes nothing.
  EXPECT_EQ(look(Heard::kAnswered, x), Seen::kStays);
  EXPECT_EQ(look(Heard::kAnswered, y), Seen::kStays);
  // Neither confirms y nor clears it: y still waits for its second reading, so the z that follows
  // counts against it.
  EXPECT_EQ(look(Heard::kAnswered, "490154203237519"), Seen::kStays);
  EXPECT_EQ(book.UnsteadyImeis(), 0u);
  // Read differently twice in a row, never silent between: the same modem,
  // told once, and known by its port from now on.
  EXPECT_EQ(look(Heard::kAnswered, z), Seen::kImeiUnsteady);
  EXPECT_EQ(book.UnsteadyImeis(), 1u);
  EXPECT_EQ(book.ImeiOf("/dev/a"), "");
  const std::vector<WatchBook::Due> due = book.Take({"/dev/a"}, t);
  ASSERT_EQ(Words(due), Ports{"look /dev/a"});
  EXPECT_EQ(due[0].modem.imei, "");
  EXPECT_EQ(book.LookEnded("/dev/a", Heard::kAnswered, "", t + 100), Seen::kStays);
}

TEST(WatchBook, OneImeiOnTwoPortsAtOnceIsOneModem) {
  const std::string imei = "490154203237518";
  WatchBook book;
  book.Take({"/dev/a", "/dev/b", "/dev/c"}, 0);
  ASSERT_EQ(Words(book.Take({"/dev/a", "/dev/b", "/dev/c"}, kSettle)),
            (Ports{"turn /dev/a", "turn /dev/b", "turn /dev/c"}));
  EXPECT_TRUE(book.Claim("/dev/a", imei));
  EXPECT_FALSE(book.Claim("/dev/b", imei)) << "a's turn goes on";
  EXPECT_TRUE(book.Claim("/dev/a", imei)) << "its own again";
  book.TurnEnded("/dev/a", Ended::kConfigured, At(9600, imei), 10000);
  // A port whose turn ended as known holds the IMEI beside the one that was configured, so both
  // must lose the modem before it is free.
  book.TurnEnded("/dev/b", Ended::kKnown, At(9600, imei), 10000);
  EXPECT_FALSE(book.Claim("/dev/c", imei)) << "a's and b's modem, watched";
  // The modem has left both: the IMEI is free for whoever reads it next.
  book.TurnEnded("/dev/c", Ended::kNoModem, {}, 10000);
  // c's turn ended at 10000 as well, so its repeat is due in this same `Take` only as long as
  // kReprobeMs is not above kLookEveryMs. c is thus in a turn when it claims the IMEI at the end.
  ASSERT_EQ(Words(book.Take({"/dev/a", "/dev/b", "/dev/c"}, 10000 + kLook)),
            (Ports{"look /dev/a", "look /dev/b", "turn /dev/c again"}));
  std::uint64_t t = 10000 + kLook + 100;
  Seen seen = Seen::kSilent;
  // Goes on, one kRelookMs at a time, until the silence has lasted the settling time. Both ports
  // are reported at the same moment and must get the same answer in each round.
  for (; seen == Seen::kSilent; t += WatchBook::kRelookMs) {
    seen = book.LookEnded("/dev/a", Heard::kSilent, "", t);
    EXPECT_EQ(book.LookEnded("/dev/b", Heard::kSilent, "", t), seen);
    book.Take({"/dev/a", "/dev/b", "/dev/c"}, t + WatchBook::kRelookMs);
  }
  EXPECT_EQ(seen, Seen::kModemLeft);
  // The last `Take` of the loop has handed a and b new turns, but these have claimed nothing yet
  // and do not stand in c's way.
  EXPECT_TRUE(book.Claim("/dev/c", imei));
}

}  // namespace
