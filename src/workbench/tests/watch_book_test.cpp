#include "workbench/watch_book.h"

#include <gtest/gtest.h>

namespace {

using velmo::workbench::WatchBook;

using Ports = std::vector<std::string>;
using Ended = WatchBook::Ended;
constexpr std::uint64_t kReprobe = WatchBook::kReprobeMs;

TEST(WatchBook, EachPortPresentGetsOneTurnAndAModemIsNotRunAgain) {
  WatchBook book;
  EXPECT_EQ(book.Look({"/dev/a", "/dev/b"}, 0), (Ports{"/dev/a", "/dev/b"}));
  // Still running: not started twice.
  EXPECT_EQ(book.Look({"/dev/a", "/dev/b", "/dev/c"}, 100), (Ports{"/dev/c"}));
  book.TurnEnded("/dev/a", Ended::kModem, 3000);
  book.TurnEnded("/dev/b", Ended::kModem, 3000);
  book.TurnEnded("/dev/c", Ended::kInterrupted, 3000);
  EXPECT_FALSE(book.AnyRunning());
  // However long they stay, configured (or failed) is final while present.
  EXPECT_EQ(book.Look({"/dev/a", "/dev/b", "/dev/c"}, 10 * kReprobe), Ports{});
}

TEST(WatchBook, APortThatLeavesAndComesBackIsRunAgain) {
  WatchBook book;
  book.Look({"/dev/a"}, 0);
  book.TurnEnded("/dev/a", Ended::kModem, 2000);
  std::vector<std::string> gone;
  EXPECT_EQ(book.Look({}, 2100, &gone), Ports{});
  EXPECT_EQ(gone, Ports{"/dev/a"});
  gone.clear();
  EXPECT_EQ(book.Look({}, 2200, &gone), Ports{});
  EXPECT_EQ(gone, Ports{}) << "gone is told once";
  EXPECT_EQ(book.Look({"/dev/a"}, 2300), Ports{"/dev/a"});
}

TEST(WatchBook, LeavingDuringItsTurnCountsOnceTheTurnHasEnded) {
  // Unplugged mid-run and plugged in again before the run noticed: the
  // new modem gets a turn of its own once the old one has ended.
  for (bool back_before_end : {false, true}) {
    SCOPED_TRACE(back_before_end);
    WatchBook book;
    book.Look({"/dev/a"}, 0);
    std::vector<std::string> gone;
    EXPECT_EQ(book.Look({}, 500, &gone), Ports{});
    EXPECT_EQ(gone, Ports{"/dev/a"});
    if (back_before_end) {
      EXPECT_EQ(book.Look({"/dev/a"}, 600), Ports{});
    }
    EXPECT_TRUE(book.Running("/dev/a"));
    book.TurnEnded("/dev/a", Ended::kModem, 700);
    EXPECT_EQ(book.Look({"/dev/a"}, 800), Ports{"/dev/a"});
  }
}

TEST(WatchBook, APortWithoutAModemIsProbedAgainAfterThePause) {
  WatchBook book;
  book.Look({"/dev/a"}, 0);
  book.TurnEnded("/dev/a", Ended::kNoModem, 11000);
  EXPECT_EQ(book.Look({"/dev/a"}, 11000 + kReprobe - 1), Ports{});
  EXPECT_EQ(book.Look({"/dev/a"}, 11000 + kReprobe), Ports{"/dev/a"});
  EXPECT_EQ(book.Look({"/dev/a"}, 11000 + kReprobe + 1), Ports{}) << "running";
  // The modem was switched on: it answered this time, and that is final.
  book.TurnEnded("/dev/a", Ended::kModem, 30000);
  EXPECT_EQ(book.Look({"/dev/a"}, 30000 + 2 * kReprobe), Ports{});
}

}  // namespace
