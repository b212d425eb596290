// Who holds a pseudo-terminal: a child of the test holds one, and is
// stopped by its pid when the test ends, passed or failed.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "ports/open_failure.h"
#include "ports/port_holders.h"

namespace {

// A `sleep` that has `path` open on fd 3.
class HoldingChild {
 public:
  explicit HoldingChild(const std::string& path) {
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY);
      if (fd < 0 || ::dup2(fd, 3) < 0) ::_exit(127);
      // The ready pipe closes on exec: the parent then knows fd 3 is held
      // by a process called "sleep".
      // Gone with the test, also when the test itself dies.
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      ::execlp("sleep", "sleep", "60", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(ready[1]);
    char c;
    while (::read(ready[0], &c, 1) < 0 && errno == EINTR) {
    }
    ::close(ready[0]);
  }
  ~HoldingChild() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

class PortHolders : public ::testing::Test {
 protected:
  void SetUp() override {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master_, 0);
    ASSERT_EQ(::grantpt(master_), 0);
    ASSERT_EQ(::unlockpt(master_), 0);
    slave_ = ::ptsname(master_);
    char tmpl[] = "/tmp/velmo-holders-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    link_ = dir_ + "/usb-Velmo_Test_Adapter-if00-port0";
    ASSERT_EQ(::symlink(slave_.c_str(), link_.c_str()), 0);
  }
  void TearDown() override {
    ::unlink(link_.c_str());
    ::rmdir(dir_.c_str());
    if (master_ >= 0) ::close(master_);
  }
  int master_ = -1;
  std::string slave_, dir_, link_;
};

TEST_F(PortHolders, NamesTheChildThatHoldsThePort) {
  EXPECT_TRUE(FindHolders(slave_).empty());

  // This process holding it as well is left out of the answer.
  const int own = ::open(slave_.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(own, 0);
  HoldingChild child(slave_);
  ASSERT_GT(child.pid(), 0);

  for (const std::string& path : {slave_, link_}) {
    const auto holders = FindHolders(path);
    ASSERT_EQ(holders.size(), 1u) << path;
    EXPECT_EQ(holders[0].pid, child.pid());
    EXPECT_EQ(holders[0].name, "sleep");
  }
  EXPECT_EQ(ProcessName(child.pid()), "sleep");

  // One walk, several paths, each with its own answer.
  const auto each = FindHoldersOfEach({dir_, slave_, "/nonexistent/tty"});
  ASSERT_EQ(each.size(), 3u);
  EXPECT_TRUE(each[0].empty());
  ASSERT_EQ(each[1].size(), 1u);
  EXPECT_EQ(each[1][0].pid, child.pid());
  EXPECT_TRUE(each[2].empty());

  // Asked why the port is busy, the explanation finds the holder itself.
  const std::string line = ExplainOpenFailure(link_, EBUSY, {});
  EXPECT_NE(line.find("PID " + std::to_string(child.pid()) + " (sleep)"), std::string::npos)
      << line;
  ::close(own);
}

TEST_F(PortHolders, NoneOnceTheChildHasGone) {
  {
    HoldingChild child(slave_);
    ASSERT_GT(child.pid(), 0);
    ASSERT_EQ(FindHolders(slave_).size(), 1u);
  }
  EXPECT_TRUE(FindHolders(slave_).empty());
  EXPECT_TRUE(FindHolders("/nonexistent/tty").empty());
}

TEST(ModemManager, KnownByName) {
  EXPECT_TRUE(IsModemManager({812, "ModemManager"}));
  EXPECT_FALSE(IsModemManager({812, "modemmanager-he"}));
  EXPECT_FALSE(IsModemManager({812, "minicom"}));
}

}  // namespace
