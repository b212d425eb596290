// Paths as text, and a path with its links followed.
#include "base/path.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <string>
#include <vector>

namespace {

using velmo::base::BaseName;
using velmo::base::Components;
using velmo::base::ResolvedPath;

TEST(Path, ComponentsAndBaseName) {
  const struct {
    const char* path;
    std::vector<std::string> parts;
    const char* base;
  } cases[] = {
      {"", {}, ""},
      {"/", {}, ""},
      {"ttyS0", {"ttyS0"}, "ttyS0"},
      {"/dev/ttyUSB0", {"dev", "ttyUSB0"}, "ttyUSB0"},
      {"a/b//c/", {"a", "b", "c"}, ""},
      {"//dev/./pts/../ttyS1", {"dev", ".", "pts", "..", "ttyS1"}, "ttyS1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Components(c.path), c.parts) << c.path;
    EXPECT_EQ(BaseName(c.path), c.base) << c.path;
  }
}

#ifndef _WIN32
// A folder of the test's own with a relative link, an absolute link and a
// link to a link, as udev's stable names are.
class ResolvedPathInAFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/velmo-path-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    dir_ = ResolvedPath(dir);  // /tmp itself may be a link
    ASSERT_EQ(::mkdir((dir_ + "/by-id").c_str(), 0700), 0);
    ASSERT_EQ(::symlink("../node", (dir_ + "/by-id/relative").c_str()), 0);
    ASSERT_EQ(::symlink((dir_ + "/node").c_str(), (dir_ + "/absolute").c_str()), 0);
    ASSERT_EQ(::symlink("by-id/relative", (dir_ + "/twice").c_str()), 0);
    ASSERT_EQ(::symlink("loop", (dir_ + "/loop").c_str()), 0);
  }
  void TearDown() override {
    for (const char* name : {"/by-id/relative", "/absolute", "/twice", "/loop"})
      ::unlink((dir_ + name).c_str());
    ::rmdir((dir_ + "/by-id").c_str());
    ::rmdir(dir_.c_str());
  }
  std::string dir_;
};

TEST_F(ResolvedPathInAFolder, LinksFollowedDotsTakenOut) {
  const std::string node = dir_ + "/node";  // need not exist
  EXPECT_EQ(ResolvedPath(dir_ + "/by-id/relative"), node);
  EXPECT_EQ(ResolvedPath(dir_ + "/absolute"), node);
  EXPECT_EQ(ResolvedPath(dir_ + "/twice"), node);
  EXPECT_EQ(ResolvedPath(dir_ + "//by-id/./../by-id/relative"), node);
  EXPECT_EQ(ResolvedPath(dir_ + "/missing/../node"), node);
  EXPECT_EQ(ResolvedPath("/../dev//./null"), "/dev/null");
  EXPECT_EQ(ResolvedPath("/"), "/");
  // A loop of links ends the walk; the path so far comes back.
  EXPECT_EQ(ResolvedPath(dir_ + "/loop").rfind(dir_, 0), 0u);

  char cwd[4096];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(::chdir(dir_.c_str()), 0);
  EXPECT_EQ(ResolvedPath("by-id/relative"), node);
  EXPECT_EQ(ResolvedPath(""), dir_);
  ASSERT_EQ(::chdir(cwd), 0);
}
#endif

}  // namespace
