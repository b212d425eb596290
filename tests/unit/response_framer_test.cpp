/*
 * Drives the response framer byte by byte and checks which read timeout it asks for as a line
 * begins.
 */
#include "serial/response_framer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

struct Framed {
  CResponseFramer::Result result;
  std::string line;
  size_t consumed;
};

// Feeds bytes until the framer finishes or the stream ends.
Framed Frame(const std::string& stream) {
  char buf[256];
  // A non-zero fill, so that zeroed memory cannot stand in for a terminator the framer failed to
  // write.
  std::memset(buf, 0x5A, sizeof buf);
  CResponseFramer f(buf);
  size_t i = 0;
  while (i < stream.size()) {
    auto r = f.Feed(static_cast<unsigned char>(stream[i++]));
    if (r == CResponseFramer::Result::kDone) return {r, std::string(buf), i};
    if (r == CResponseFramer::Result::kGiveUp) return {r, "", i};
  }
  return {CResponseFramer::Result::kMore, "", i};
}

TEST(ResponseFramer, TimeoutIsCallersUntilLineStartThenOneSecond) {
  CResponseFramer f(nullptr);
  EXPECT_EQ(f.NextTimeout(300), 300u);
  // CR alone does not start the line; only the LF after it switches 300 to 1000.
  f.Feed('\r');
  EXPECT_EQ(f.NextTimeout(300), 300u);
  f.Feed('\n');
  EXPECT_EQ(f.NextTimeout(300), 1000u);
  EXPECT_EQ(f.NextTimeout(5000), 1000u);
}

}  // namespace
