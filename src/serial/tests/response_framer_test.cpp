/*
 * Feeds CR and LF one at a time and checks that the caller's timeout holds until both are in.
 */
#include "serial/response_framer.h"

#include <gtest/gtest.h>

namespace {

TEST(ResponseFramer, TimeoutIsCallersUntilLineStartThenOneSecond) {
  CResponseFramer f(nullptr);
  EXPECT_EQ(f.NextTimeout(300), 300u);
  f.Feed('\r');
  EXPECT_EQ(f.NextTimeout(300), 300u);
  f.Feed('\n');
  EXPECT_EQ(f.NextTimeout(300), 1000u);
  EXPECT_EQ(f.NextTimeout(5000), 1000u);
}

}  // namespace
