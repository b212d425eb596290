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

#include <grp.h>
#include <malloc.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>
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
    // The holding children must not have the master too: a process with
    // both ends is the line's far end, not a holder.
    ::fcntl(master_, F_SETFD, FD_CLOEXEC);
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
  EXPECT_TRUE(velmo::ports::FindHolders(slave_).empty());

  // This process holding it as well is left out of the answer.
  const int own = ::open(slave_.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(own, 0);
  HoldingChild child(slave_);
  ASSERT_GT(child.pid(), 0);

  for (const std::string& path : {slave_, link_}) {
    const auto holders = velmo::ports::FindHolders(path);
    ASSERT_EQ(holders.size(), 1u) << path;
    EXPECT_EQ(holders[0].pid, child.pid());
    EXPECT_EQ(holders[0].name, "sleep");
  }
  EXPECT_EQ(velmo::ports::ProcessName(child.pid()), "sleep");

  // One walk, several paths, each with its own answer.
  const auto each = velmo::ports::FindHoldersOfEach({dir_, slave_, "/nonexistent/tty"});
  ASSERT_EQ(each.size(), 3u);
  EXPECT_TRUE(each[0].empty());
  ASSERT_EQ(each[1].size(), 1u);
  EXPECT_EQ(each[1][0].pid, child.pid());
  EXPECT_TRUE(each[2].empty());

  // Asked why the port is busy, the explanation finds the holder itself.
  const std::string line = velmo::ports::ExplainOpenFailure(link_, EBUSY, {});
  EXPECT_NE(line.find("PID " + std::to_string(child.pid()) + " (sleep)"), std::string::npos)
      << line;
  ::close(own);
}

TEST_F(PortHolders, NoneOnceTheChildHasGone) {
  {
    HoldingChild child(slave_);
    ASSERT_GT(child.pid(), 0);
    ASSERT_EQ(velmo::ports::FindHolders(slave_).size(), 1u);
  }
  EXPECT_TRUE(velmo::ports::FindHolders(slave_).empty());
  EXPECT_TRUE(velmo::ports::FindHolders("/nonexistent/tty").empty());
}

// A fake /proc: process folders with comm, cmdline and an fd folder of
// links, some of them closed to the user who walks it.
class FakeProc : public PortHolders {
 protected:
  void SetUp() override {
    PortHolders::SetUp();
    ::chmod(dir_.c_str(), 0755);
    root_ = dir_ + "/proc";
    Mkdir(root_);
  }
  void TearDown() override {
    Run("rm -rf '" + root_ + "'");
    PortHolders::TearDown();
  }
  static void Mkdir(const std::string& path, mode_t mode = 0755) {
    ASSERT_EQ(::mkdir(path.c_str(), mode), 0) << path;
    ::chmod(path.c_str(), mode);
  }
  static void Write(const std::string& path, const std::string& text) {
    FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr) << path;
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  }
  static void Run(const std::string& command) { (void)!std::system(command.c_str()); }

  // Process `pid`: its comm (the newline added), its cmdline (arguments
  // separated by NUL), and its open files, which `readable` = false keeps
  // from every user but root.
  void Process(int pid, const std::string& comm, const std::string& cmdline,
               const std::vector<std::string>& open = {}, bool readable = true) {
    const std::string dir = root_ + "/" + std::to_string(pid);
    Mkdir(dir);
    Write(dir + "/comm", comm + "\n");
    Write(dir + "/cmdline", cmdline);
    const std::string fd = dir + "/fd";
    Mkdir(fd);
    Mkdir(dir + "/fdinfo");
    for (size_t i = 0; i < open.size(); ++i) {
      ASSERT_EQ(::symlink(open[i].c_str(), (fd + "/" + std::to_string(i)).c_str()), 0);
      Write(dir + "/fdinfo/" + std::to_string(i), "pos:\t0\nflags:\t02\n");
    }
    if (!readable) ::chmod(fd.c_str(), 0);
  }
  // Descriptor `fd` of process `pid` is the master of pseudo-terminal `index`.
  void MasterOf(int pid, int fd, int index) {
    Write(root_ + "/" + std::to_string(pid) + "/fdinfo/" + std::to_string(fd),
          "pos:\t0\nflags:\t02\ntty-index:\t" + std::to_string(index) + "\n");
  }

  // `look` as a user who cannot read root's closed folders: as nobody in
  // a child when this is root, else here (the folders are closed to their
  // owner too).
  static std::string AsOrdinaryUser(const std::function<std::string()>& look) {
    if (::geteuid() != 0) return look();
    int fds[2];
    if (::pipe(fds) != 0) return "pipe failed";
    const pid_t child = ::fork();
    if (child == 0) {
      ::close(fds[0]);
      std::string text = "setuid failed";
      if (::setgroups(0, nullptr) == 0 && ::setgid(65534) == 0 && ::setuid(65534) == 0)
        text = look();
      (void)!::write(fds[1], text.data(), text.size());
      ::_exit(0);
    }
    ::close(fds[1]);
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return text;
  }

  static std::string Text(const velmo::ports::DeviceHolders& found) {
    return "held by " + velmo::ports::HoldersText(found.holders) + "; may be held by " +
           velmo::ports::HoldersText(found.possible);
  }

  std::string root_;
};

TEST_F(FakeProc, SeenHoldersAndThoseThatMayHold) {
  using namespace std::string_literals;
  const std::string other_pty = slave_ + "0";  // /dev/pts/N0: not this port
  Process(100, "minicom", "minicom\0-D\0"s + slave_ + "\0"s, {"/dev/null", slave_});
  Process(101, "velmo-modem-con", "/usr/bin/velmo-modem-config\0--watch\0"s, {link_});
  Process(102, "cat", "cat\0"s, {"/dev/null"});
  // The line's far end: the master of this pseudo-terminal, and its slave
  // kept open; then one that is the master of another.
  const int index = std::stoi(slave_.substr(std::string("/dev/pts/").size()));
  Process(103, "velmo-modem-sim", "velmo-modem-sim\0"s, {"/dev/ptmx", slave_});
  MasterOf(103, 0, index);
  Process(104, "socat", "socat\0"s, {"/dev/ptmx", slave_});
  MasterOf(104, 0, index + 1);
  Process(200, "ModemManager", "/usr/sbin/ModemManager\0"s, {}, false);
  Process(201, "picocom", "picocom\0-b\0" "115200\0"s + link_ + "\0"s, {}, false);
  Process(202, "ser2net", "ser2net\0-C\0" "2000:raw:0:"s + slave_ + ":9600\0"s, {}, false);
  Process(203, "screen", "screen\0"s + other_pty + "\0"s, {}, false);
  Process(204, "\x1b[2J", "x\0-D"s + slave_ + "\0"s, {}, false);
  Process(205, "sleep", "sleep\0" "60\0"s, {}, false);
  Process(400, "velmo-modem-config", "velmo-modem-config\0"s, {slave_});  // ourselves
  Mkdir(root_ + "/300");      // gone: no fd folder
  Mkdir(root_ + "/self");     // not a process folder
  const velmo::ports::ProcView proc{root_, 400};

  const std::string seen = AsOrdinaryUser([&] {
    return Text(velmo::ports::ScanHolders({{slave_, {slave_, link_}}}, proc).front()) + "\n" +
           // Given as the link, the port is also known by what it leads to.
           Text(velmo::ports::OtherHoldersOf(link_, proc)) + "\n" +
           // A device nobody names.
           Text(velmo::ports::ScanHolders({{"/dev/null", {"/dev/null"}}}, proc).front());
  });
  const std::string held =
      "held by PID 100 (minicom), PID 101 (velmo-modem-config), PID 104 (socat); ";
  EXPECT_EQ(seen,
            held + "may be held by PID 200 (ModemManager), PID 201 (picocom), PID 202 (ser2net), "
                   "PID 204 ([1B][2J)\n" +
            held + "may be held by PID 200 (ModemManager), PID 201 (picocom), PID 202 (ser2net), "
                   "PID 204 ([1B][2J)\n" +
            "held by PID 100 (minicom), PID 102 (cat); may be held by PID 200 (ModemManager)");
}

TEST_F(FakeProc, OtherUsersCommandLinesCostLittle) {
  using namespace std::string_literals;
  // Processes this user cannot look into, each with a command line as long
  // as the kernel shows (a long classpath, say): the one among them that
  // names the port after such arguments is still found.
  const std::string padding(60000, 'c');
  constexpr int kProcesses = 300;
  for (int pid = 1000; pid < 1000 + kProcesses; ++pid)
    Process(pid, "java", "java\0-cp\0"s + padding + "\0-Dx=1\0"s, {}, false);
  Process(999, "java", "java\0-cp\0"s + padding + "\0-Dport="s + slave_ + "\0"s, {}, false);
  const velmo::ports::ProcView proc{root_, 1};
  const std::string seen = AsOrdinaryUser([&] {
    const std::size_t before = mallinfo2().uordblks;
    const velmo::ports::ProcSnapshot snapshot(proc);
    const std::size_t kept = mallinfo2().uordblks - before;
    return std::to_string(kept / kProcesses < 2048) + " " +
           Text(snapshot.Find({slave_, {slave_}}));
  });
  EXPECT_EQ(seen, "1 held by ; may be held by PID 999 (java)");
}

TEST_F(FakeProc, ProgramNameFromTheCommandLine) {
  using namespace std::string_literals;
  struct Case {
    const char* comm;
    std::string cmdline;
    const char* name;
  } cases[] = {
      {"velmo-modem-con", "/usr/bin/velmo-modem-config\0--watch\0"s, "velmo-modem-config"},
      {"ModemManager", "/usr/sbin/ModemManager\0"s, "ModemManager"},
      {"port-holder", "/usr/bin/python3\0-c\0"s, "port-holder"},     // named by prctl
      {"abcdefghijklmno", "/opt/bin/other-name\0"s, "abcdefghijklmno"},  // cut, but not this
      {"sshd", "sshd: engineer@pts/0\0"s, "sshd"},                  // argv rewritten
      {"kworker/0:1", ""s, "kworker/0:1"},                           // a kernel thread
      {"", "/usr/bin/velmo-modem-sim\0"s, "velmo-modem-sim"},
  };
  int pid = 10;
  for (const Case& c : cases) Process(++pid, c.comm, c.cmdline);
  const velmo::ports::ProcView proc{root_, 0};
  pid = 10;
  for (const Case& c : cases) EXPECT_EQ(velmo::ports::ProcessNameIn(proc, ++pid), c.name) << c.comm;
  EXPECT_EQ(velmo::ports::ProcessNameIn(proc, 999), "");
}

TEST(ModemManager, KnownByName) {
  EXPECT_TRUE(velmo::ports::IsModemManager({812, "ModemManager"}));
  EXPECT_FALSE(velmo::ports::IsModemManager({812, "modemmanager-he"}));
  EXPECT_FALSE(velmo::ports::IsModemManager({812, "minicom"}));
}

}  // namespace
