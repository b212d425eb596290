// CPortLock::ResolvePath on a small tree of folders and links in a temporary
// folder: every name of one device must come to the one path the lock file
// is named after, as realpath() would give it.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>

#include "serial/port_lock.h"

namespace {

// Each test gets a fresh tree with dev/ttyUSB0 as a plain file in the device's place, since
// resolving a path needs no real device. Besides good links it holds a two-link loop and a link to
// nothing.
class ResolvePathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/velmo-resolve-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    char real[PATH_MAX];
    ASSERT_NE(::realpath(tmpl, real), nullptr);  // /tmp may itself be a link
    root_ = real;
    // "chain" passes through three links: abs-link, the by-id link, then the node. The by-id
    // target counts from the link's own folder, so ../../ttyUSB0 climbs from dev/serial/by-id to
    // dev.
    Run("mkdir -p dev/serial/by-id dev/pts sub && : > dev/ttyUSB0 && "
        "ln -s ../../ttyUSB0 dev/serial/by-id/usb-FTDI-port0 && "
        "ln -s " + root_ + "/dev/serial/by-id/usb-FTDI-port0 abs-link && "
        "ln -s abs-link chain && ln -s dev devlink && "
        "ln -s loop-b loop-a && ln -s loop-a loop-b && ln -s missing dangling");
  }
  void TearDown() override { Run("rm -rf " + root_); }

  // The cd happens in the child shell, so the test's own working folder stays put.
  void Run(const std::string& command) {
    ASSERT_EQ(std::system(("cd " + root_ + " && " + command).c_str()), 0) << command;
  }

  std::string root_;
};

TEST_F(ResolvePathTest, EveryNameOfTheDeviceComesToItsNode) {
  const std::string node = root_ + "/dev/ttyUSB0";
  for (const std::string& name :
       {node, root_ + "/dev/serial/by-id/usb-FTDI-port0", root_ + "/abs-link",
        root_ + "/chain", root_ + "/devlink/ttyUSB0", root_ + "//dev/./pts/../ttyUSB0",
        root_ + "/sub/../devlink/serial/by-id/../../ttyUSB0"}) {
    std::string resolved;
    EXPECT_EQ(CPortLock::ResolvePath(name, &resolved), 0) << name;
    EXPECT_EQ(resolved, node) << name;
  }
}

TEST_F(ResolvePathTest, RelativeNamesStartAtTheWorkingFolder) {
  char cwd[PATH_MAX];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(::chdir((root_ + "/sub").c_str()), 0);
  std::string resolved;
  const int error = CPortLock::ResolvePath("../chain", &resolved);
  // Restored before the results are checked, because the working folder belongs to the whole
  // process and a failed check must not leave it changed.
  ASSERT_EQ(::chdir(cwd), 0);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(resolved, root_ + "/dev/ttyUSB0");
}

TEST_F(ResolvePathTest, FailuresKeepTheirErrno) {
  for (const auto& [name, error] :
       {std::pair<std::string, int>{root_ + "/dev/ttyUSB1", ENOENT},
        {root_ + "/dangling", ENOENT},
        {root_ + "/loop-a", ELOOP},
        {root_ + "/dev/ttyUSB0/x", ENOTDIR},
        {"", ENOENT}}) {
    // A marker value, to show that a failure leaves the caller's string untouched.
    std::string resolved = "unchanged";
    EXPECT_EQ(CPortLock::ResolvePath(name, &resolved), error) << name;
    EXPECT_EQ(resolved, "unchanged") << name;
  }
}

}  // namespace
