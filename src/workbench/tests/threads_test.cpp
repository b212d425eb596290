// The engine's threads and mutex: on Windows our own classes on kernel32
// (run under Wine with the cross build), on Linux the standard ones.
#include "workbench/threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace {

using velmo::workbench::Mutex;
using velmo::workbench::Thread;

TEST(Threads, ManyThreadsCountUnderTheMutexWithoutLosingAnIncrement) {
  // A plain counter, read and written in two steps with a pause between:
  // any increment made outside the lock is lost sooner or later among 16
  // threads let go at once.
  constexpr int kThreads = 16, kRounds = 5000;
  velmo::workbench::Mutex mutex;
  long counter = 0;
  std::atomic<int> ready{0};
  std::vector<velmo::workbench::Thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&] {
      ++ready;
      while (ready < kThreads) {
      }
      for (int n = 0; n < kRounds; ++n) {
        std::lock_guard<velmo::workbench::Mutex> hold(mutex);
        const long seen = counter;
        for (volatile int pause = 0; pause < 20; ++pause) {
        }
        counter = seen + 1;
      }
    });
  for (velmo::workbench::Thread& t : threads) t.join();
  EXPECT_EQ(counter, static_cast<long>(kThreads) * kRounds);
}

TEST(Threads, EachBodyRunsOnceWithItsOwnCopyAndJoinWaitsForIt) {
  std::vector<std::string> seen(3);
  std::atomic<int> runs{0};
  std::vector<velmo::workbench::Thread> threads;
  for (int i = 0; i < 3; ++i) {
    std::string name = "port " + std::to_string(i);
    auto owned = std::make_unique<int>(i);  // a move-only capture
    threads.emplace_back([&, name, owned = std::move(owned)] {
      seen[*owned] = name;
      ++runs;
    });
  }
  // Moved about before it is joined: into a default-constructed one.
  velmo::workbench::Thread later;
  EXPECT_FALSE(later.joinable());
  later = std::move(threads.back());
  threads.pop_back();
  EXPECT_TRUE(later.joinable());
  for (velmo::workbench::Thread& t : threads) t.join();
  later.join();
  EXPECT_FALSE(later.joinable());
  EXPECT_EQ(runs, 3);
  EXPECT_EQ(seen, (std::vector<std::string>{"port 0", "port 1", "port 2"}));
}

}  // namespace
