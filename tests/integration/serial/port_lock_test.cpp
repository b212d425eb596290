// CPortLock in a lock folder of the test's own (VELMO_LOCK_DIR), with what
// other users and other programs leave there: lock texts of every form,
// entries that are no lock at all, temporary names planted in advance, a
// folder that cannot be used, and copies racing for one stale lock.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "serial/port_lock.h"

namespace {

using Result = CPortLock::Result;

// A device name nothing else locks; the lock code never opens it.
constexpr char kDevice[] = "/dev/velmo-lock-test";
constexpr char kLockName[] = "LCK..velmo-lock-test";
// Above any pid_max: no process has it.
constexpr char kDeadPid[] = "  99999999\n";

std::string Contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string OurLockText() {
  char text[16];
  std::snprintf(text, sizeof text, "%10ld\n", static_cast<long>(::getpid()));
  return text;
}

class LockFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/velmo-lock-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    char real[PATH_MAX];
    ASSERT_NE(::realpath(tmpl, real), nullptr);
    root_ = real;
    ASSERT_EQ(::chmod(root_.c_str(), 0755), 0);  // for a child as another user
    dir_ = root_ + "/lock";
    ASSERT_EQ(::mkdir(dir_.c_str(), 01777), 0);
    ASSERT_EQ(::chmod(dir_.c_str(), 01777), 0);
    ::setenv("VELMO_LOCK_DIR", dir_.c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("VELMO_LOCK_DIR");
    ASSERT_EQ(std::system(("chmod -R u+w " + root_ + " && rm -rf " + root_).c_str()), 0);
  }

  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  void Put(const std::string& name, const std::string& text) const {
    std::ofstream(Path(name), std::ios::binary) << text;
  }
  bool Exists(const std::string& name) const {
    struct stat st {};
    return ::lstat(Path(name).c_str(), &st) == 0;
  }
  // The folder's entries other than `except`.
  std::vector<std::string> Entries() const {
    std::vector<std::string> names;
    FILE* ls = ::popen(("ls -A " + dir_).c_str(), "r");
    char line[512];
    while (ls && std::fgets(line, sizeof line, ls)) {
      names.emplace_back(line);
      names.back().pop_back();
    }
    if (ls) ::pclose(ls);
    return names;
  }

  std::string root_;
  std::string dir_;
};

// ---------------------------------------------------------------------------
// What a lock file holds.

TEST(LockText, DigitsAreAlwaysADecimalPidOnlyTheBinaryFormIsBinary) {
  const int binary_1234 = 1234;
  const int binary_100 = 100;
  struct {
    std::string bytes;
    pid_t pid;
  } cases[] = {
      {"      1234\n", 1234},  // the ten-character form
      {"1234\n", 1234},
      {"100\n", 100},  // four bytes of text, as "%d\n" writes a three-digit pid
      {"  1\n", 1},
      {"1234 minicom root\n", 1234},
      {std::string(reinterpret_cast<const char*>(&binary_1234), 4), 1234},
      {std::string(reinterpret_cast<const char*>(&binary_100), 4), 100},
      {"", 0},
      {"\n", 0},
      {"0\n", 0},
      {"-5\n", 0},
      {"12345678901234567890\n", 0},
      {"pid\n\n", 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(CPortLock::ParsePid(c.bytes.data(), c.bytes.size()), c.pid)
        << "bytes: \"" << c.bytes << "\"";
}

TEST_F(LockFolder, ALiveProcessInAnyFormOfLockTextHoldsThePort) {
  // Process 1 is always alive.
  const int binary_1 = 1;
  for (const std::string& text :
       {std::string("         1\n"), std::string("  1\n"), std::string("1\n"),
        std::string(reinterpret_cast<const char*>(&binary_1), 4)}) {
    Put(kLockName, text);
    CPortLock lock;
    pid_t holder = 0;
    EXPECT_EQ(lock.Acquire(kDevice, &holder), Result::kBusy) << "\"" << text << "\"";
    EXPECT_EQ(holder, 1);
    EXPECT_EQ(Contents(Path(kLockName)), text) << "the holder's lock is left alone";
  }
}

TEST_F(LockFolder, WhatHoldsNoLiveProcessIsTakenOverWithoutBlocking) {
  // Not a lock at all, or one whose process is gone: stale. A named pipe
  // must never be opened (it would block); a link never followed.
  const std::string outside = root_ + "/outside";
  Put("../outside", "untouched\n");
  const auto plant = [&](const std::string& kind) {
    const std::string path = Path(kLockName);
    if (kind == "pipe") return ::mkfifo(path.c_str(), 0644) == 0;
    if (kind == "link") return ::symlink(outside.c_str(), path.c_str()) == 0;
    if (kind == "dangling") return ::symlink((root_ + "/nowhere").c_str(), path.c_str()) == 0;
    if (kind == "folder") return ::mkdir(path.c_str(), 0755) == 0;
    if (kind == "socket") {
      const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un addr{};
      addr.sun_family = AF_UNIX;
      std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
      const bool ok = ::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
      ::close(s);
      return ok;
    }
    if (kind == "dead pid") Put(kLockName, kDeadPid);
    if (kind == "no pid") Put(kLockName, "garbage\n");
    if (kind == "empty") Put(kLockName, "");
    return Exists(kLockName);
  };
  for (const char* kind :
       {"pipe", "link", "dangling", "folder", "socket", "dead pid", "no pid", "empty"}) {
    SCOPED_TRACE(kind);
    ASSERT_TRUE(plant(kind));
    ::alarm(10);  // an open that blocks ends the test here
    {
      CPortLock lock;
      pid_t holder = -1;
      EXPECT_EQ(lock.Acquire(kDevice, &holder), Result::kLocked);
      EXPECT_EQ(Contents(Path(kLockName)), OurLockText());
      EXPECT_EQ(lock.Problem(), "");
    }
    ::alarm(0);
    EXPECT_EQ(Entries(), std::vector<std::string>{}) << "released, and nothing left";
    EXPECT_EQ(Contents(outside), "untouched\n");
    EXPECT_NE(::access((root_ + "/nowhere").c_str(), F_OK), 0);
  }
}

TEST_F(LockFolder, PlantedTemporaryNamesNeitherStopNorMisleadTheLock) {
  // The names a lock writer could be expected to use for its temporary
  // file, taken in advance: as a named pipe, as a link to a file of ours.
  const std::string victim = root_ + "/victim";
  Put("../victim", "untouched\n");
  std::vector<std::string> planted;
  for (const std::string& prefix : {"LTMP." + std::to_string(::getpid()), std::string("LTMP")}) {
    for (int n = 0; n < 64; ++n) {
      const std::string name = prefix + "." + std::to_string(n);
      ASSERT_EQ(n % 2 ? ::mkfifo(Path(name).c_str(), 0644)
                      : ::symlink(victim.c_str(), Path(name).c_str()),
                0);
      planted.push_back(name);
    }
  }
  planted.push_back("LTMP." + std::to_string(::getpid()));
  ASSERT_EQ(::mkfifo(Path(planted.back()).c_str(), 0644), 0);

  ::alarm(10);
  CPortLock lock;
  pid_t holder = 0;
  EXPECT_EQ(lock.Acquire(kDevice, &holder), Result::kLocked) << lock.Problem();
  ::alarm(0);
  EXPECT_EQ(Contents(Path(kLockName)), OurLockText());
  EXPECT_EQ(Contents(victim), "untouched\n");
  lock.Release();
  std::vector<std::string> left = Entries();
  std::sort(left.begin(), left.end());
  std::sort(planted.begin(), planted.end());
  EXPECT_EQ(left, planted) << "only what was planted is left, untouched";
}

TEST_F(LockFolder, APortGivenAsALinkIsLockedUnderBothNamesOrNeither) {
  const std::string link = root_ + "/ttyMODEM";
  ASSERT_EQ(::symlink(kDevice, link.c_str()), 0);
  {
    CPortLock lock;
    pid_t holder = 0;
    ASSERT_EQ(lock.Acquire(link, kDevice, &holder), Result::kLocked) << lock.Problem();
    EXPECT_EQ(Contents(Path(kLockName)), OurLockText());
    EXPECT_EQ(Contents(Path("LCK..ttyMODEM")), OurLockText());
  }
  EXPECT_EQ(Entries(), std::vector<std::string>{}) << "both removed";

  // Either name held by a live process: refused, and nothing of ours left.
  for (const std::string& held : {std::string(kLockName), std::string("LCK..ttyMODEM")}) {
    SCOPED_TRACE(held);
    Put(held, "         1\n");
    CPortLock lock;
    pid_t holder = 0;
    EXPECT_EQ(lock.Acquire(link, kDevice, &holder), Result::kBusy);
    EXPECT_EQ(holder, 1);
    EXPECT_EQ(Entries(), std::vector<std::string>{held});
    ASSERT_EQ(::unlink(Path(held).c_str()), 0);
  }
}

// udev's stable names of the device, each locked as a program given that
// name locks it; the links of other devices left alone.
TEST_F(LockFolder, EveryStableNameOfTheDeviceIsLockedTooAndNoOtherDevicesName) {
  const std::string by_id = root_ + "/by-id", by_path = root_ + "/by-path";
  ASSERT_EQ(::mkdir(by_id.c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(by_path.c_str(), 0755), 0);
  const std::string device = root_ + "/ttyUSB7";
  Put("../ttyUSB7", "");
  Put("../ttyUSB8", "");
  ASSERT_EQ(::symlink("../ttyUSB7", (by_id + "/usb-Velmo_Modem_A-if02").c_str()), 0);
  ASSERT_EQ(::symlink(device.c_str(), (by_path + "/pci-0000:00:14.0-usb-0:2:1.2").c_str()), 0);
  ASSERT_EQ(::symlink("../ttyUSB8", (by_id + "/usb-Velmo_Modem_B-if00").c_str()), 0);
  CPortLock::SetStableLinkFolders({by_id, by_path, root_ + "/no-such-folder"});
  const std::vector<std::string> names{"LCK..pci-0000:00:14.0-usb-0:2:1.2", "LCK..ttyUSB7",
                                       "LCK..usb-Velmo_Modem_A-if02"};
  {
    CPortLock lock;
    pid_t holder = 0;
    ASSERT_EQ(lock.Acquire(device, &holder), Result::kLocked) << lock.Problem();
    std::vector<std::string> made = Entries();
    std::sort(made.begin(), made.end());
    EXPECT_EQ(made, names);
    for (const std::string& name : names) EXPECT_EQ(Contents(Path(name)), OurLockText()) << name;
  }
  EXPECT_EQ(Entries(), std::vector<std::string>{}) << "every name removed";
  // Any of them held by a live process (as another program given that
  // name holds it): refused, as root too, and nothing of ours left.
  for (const std::string& held : names) {
    SCOPED_TRACE(held);
    Put(held, "         1\n");
    CPortLock lock;
    pid_t holder = 0;
    EXPECT_EQ(lock.Acquire(device, &holder), Result::kBusy);
    EXPECT_EQ(holder, 1);
    EXPECT_EQ(Entries(), std::vector<std::string>{held});
    ASSERT_EQ(::unlink(Path(held).c_str()), 0);
  }
  CPortLock::SetStableLinkFolders({"/dev/serial/by-id", "/dev/serial/by-path"});
}

// A lock with our own pid is a lock of this process or a stale one, never
// another program's; two links of one name to two devices are two ports.
TEST_F(LockFolder, OurOwnPidIsThisProcesssLockOrAStaleOne) {
  // Left by an earlier process whose pid has come round to us: stale.
  Put(kLockName, OurLockText());
  {
    CPortLock lock;
    pid_t holder = 0;
    EXPECT_EQ(lock.Acquire(kDevice, &holder), Result::kLocked) << lock.Problem();
    // Held by this process: another lock of ours is refused with our pid,
    // and the first one keeps its file.
    CPortLock second;
    EXPECT_EQ(second.Acquire(kDevice, &holder), Result::kBusy);
    EXPECT_EQ(holder, ::getpid());
    EXPECT_EQ(Contents(Path(kLockName)), OurLockText());
  }
  EXPECT_EQ(Entries(), std::vector<std::string>{});

  const std::string a = root_ + "/a", b = root_ + "/b";
  ASSERT_EQ(::mkdir(a.c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(b.c_str(), 0755), 0);
  ASSERT_EQ(::symlink("/dev/velmo-lock-test-1", (a + "/ttyM").c_str()), 0);
  ASSERT_EQ(::symlink("/dev/velmo-lock-test-2", (b + "/ttyM").c_str()), 0);
  {
    CPortLock first, second;
    pid_t holder = 0;
    EXPECT_EQ(first.Acquire(a + "/ttyM", "/dev/velmo-lock-test-1", &holder), Result::kLocked);
    EXPECT_EQ(second.Acquire(b + "/ttyM", "/dev/velmo-lock-test-2", &holder), Result::kLocked)
        << holder;
    EXPECT_TRUE(Exists("LCK..velmo-lock-test-1"));
    EXPECT_TRUE(Exists("LCK..velmo-lock-test-2"));
    // Each device's own lock still keeps out a second one of it.
    CPortLock again;
    EXPECT_EQ(again.Acquire(b + "/ttyM", "/dev/velmo-lock-test-2", &holder), Result::kBusy);
  }
  EXPECT_EQ(Entries(), std::vector<std::string>{});
}

// Letting go needs no descriptor: a process that has run out of them (exit
// status 3) still removes its locks.
TEST_F(LockFolder, LocksAreRemovedWithNoDescriptorLeft) {
  const std::string link = root_ + "/ttyMODEM";
  ASSERT_EQ(::symlink(kDevice, link.c_str()), 0);
  CPortLock lock;
  pid_t holder = 0;
  ASSERT_EQ(lock.Acquire(link, kDevice, &holder), Result::kLocked) << lock.Problem();
  std::vector<int> taken;
  for (;;) {
    const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fd < 0) break;
    taken.push_back(fd);
  }
  const int error = errno;
  lock.Release();
  for (int fd : taken) ::close(fd);
  ASSERT_EQ(error, EMFILE);
  EXPECT_EQ(Entries(), std::vector<std::string>{});
}

TEST(LockName, AsMinicomNamesItsLocks) {
  // Checked against minicom 2.8: below /dev the rest of the path with '/'
  // as '_', elsewhere the last name alone.
  EXPECT_EQ(CPortLock::LockName("/dev/ttyUSB0"), "LCK..ttyUSB0");
  EXPECT_EQ(CPortLock::LockName("/dev/pts/3"), "LCK..pts_3");
  EXPECT_EQ(CPortLock::LockName("/dev/serial/by-id/usb-FTDI-if00"),
            "LCK..serial_by-id_usb-FTDI-if00");
  EXPECT_EQ(CPortLock::LockName("/tmp/bench/ttyMODEM"), "LCK..ttyMODEM");
  EXPECT_EQ(CPortLock::LockName("bench/ttyMODEM"), "LCK..ttyMODEM");
}

// ---------------------------------------------------------------------------
// A folder where no lock can be made.

// Acquire in a child as nobody (or as ourselves when not root): the result
// and the problem's text.
std::pair<int, std::string> AcquireAsOrdinaryUser() {
  int out[2];
  if (::pipe(out) != 0) return {-1, "pipe"};
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(out[0]);
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(99);
    CPortLock lock;
    pid_t holder = 0;
    const int result = static_cast<int>(lock.Acquire(kDevice, &holder));
    const std::string text = std::to_string(result) + lock.Problem();
    (void)!::write(out[1], text.data(), text.size());
    ::_exit(0);
  }
  ::close(out[1]);
  std::string text;
  char buf[512];
  ssize_t n;
  while ((n = ::read(out[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (text.empty()) return {-1, "child status " + std::to_string(status)};
  return {text[0] - '0', text.substr(1)};
}

TEST_F(LockFolder, AFolderWhereNoLockCanBeMadeIsSaidWithTheFolder) {
  struct {
    const char* name;
    std::string dir;
    const char* why;
    bool ordinary_user;
  } cases[] = {
      {"missing", root_ + "/missing", "No such file or directory", false},
      {"a file", root_ + "/file", "Not a directory", false},
      {"read-only", root_ + "/read-only", "Permission denied", true},
  };
  Put("../file", "");
  ASSERT_EQ(::mkdir((root_ + "/read-only").c_str(), 0555), 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ::setenv("VELMO_LOCK_DIR", c.dir.c_str(), 1);
    std::pair<int, std::string> got;
    if (c.ordinary_user) {
      got = AcquireAsOrdinaryUser();
    } else {
      CPortLock lock;
      pid_t holder = 0;
      got = {static_cast<int>(lock.Acquire(kDevice, &holder)), lock.Problem()};
      const std::string warning = lock.Warning("/dev/ttyUSB0");
      EXPECT_NE(warning.find("/dev/ttyUSB0"), std::string::npos) << warning;
      EXPECT_NE(warning.find(c.dir), std::string::npos) << warning;
      EXPECT_NE(warning.find("goes on without one"), std::string::npos) << warning;
    }
    EXPECT_EQ(got.first, static_cast<int>(Result::kNoLocking)) << got.second;
    EXPECT_NE(got.second.find(c.dir), std::string::npos) << got.second;
    EXPECT_NE(got.second.find(c.why), std::string::npos) << got.second;
  }
}

// ---------------------------------------------------------------------------
// Copies racing for one stale lock.

TEST_F(LockFolder, CopiesTakingOverOneStaleLockAtOnceNeverBothHoldIt) {
  constexpr int kTrials = 200;
  constexpr int kCopies = 3;
  int failures = 0;
  for (int trial = 0; trial < kTrials && failures < 5; ++trial) {
    Put(kLockName, kDeadPid);
    int go[2], results[2], done[2];
    ASSERT_EQ(::pipe(go), 0);
    ASSERT_EQ(::pipe(results), 0);
    ASSERT_EQ(::pipe(done), 0);
    std::vector<pid_t> copies;
    for (int i = 0; i < kCopies; ++i) {
      const pid_t child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        ::close(go[1]);
        ::close(results[0]);
        ::close(done[1]);
        char c;
        (void)!::read(go[0], &c, 1);  // all start when the parent closes it
        auto* lock = new CPortLock;   // held until this process exits
        pid_t holder = 0;
        const char verdict = lock->Acquire(kDevice, &holder) == Result::kLocked ? 'L' : 'B';
        (void)!::write(results[1], &verdict, 1);
        (void)!::read(done[0], &c, 1);  // hold it until the parent has looked
        ::_exit(0);
      }
      copies.push_back(child);
    }
    ::close(go[0]);
    ::close(results[1]);
    ::close(done[0]);
    ::close(go[1]);
    std::string verdicts;
    char c;
    while (verdicts.size() < kCopies && ::read(results[0], &c, 1) == 1) verdicts += c;
    const long holders = std::count(verdicts.begin(), verdicts.end(), 'L');
    const std::string text = Contents(Path(kLockName));
    ::close(done[1]);
    ::close(results[0]);
    for (pid_t child : copies) ::waitpid(child, nullptr, 0);
    if (holders != 1 || CPortLock::ParsePid(text.data(), text.size()) <= 0) {
      ++failures;
      ADD_FAILURE() << "trial " << trial << ": verdicts " << verdicts << ", lock \""
                    << text << "\"";
    }
    ::unlink(Path(kLockName).c_str());
  }
  EXPECT_EQ(Entries(), std::vector<std::string>{}) << "no temporary file left";
}

TEST_F(LockFolder, ATakeOverWaitsOnlyBrieflyForAnotherCopysTakeOver) {
  // Someone holds the folder's flock, as a copy taking over a lock does for
  // a moment: a fresh lock is made at once, a stale one is given up within
  // a second, not waited for.
  const int folder = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(folder, 0);
  ASSERT_EQ(::flock(folder, LOCK_EX), 0);
  {
    CPortLock lock;
    pid_t holder = 0;
    EXPECT_EQ(lock.Acquire(kDevice, &holder), Result::kLocked);
  }
  Put(kLockName, kDeadPid);
  const auto start = std::chrono::steady_clock::now();
  {
    CPortLock lock;
    pid_t holder = -1;
    EXPECT_EQ(lock.Acquire(kDevice, &holder), Result::kBusy);
    EXPECT_EQ(holder, 0);
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  ::close(folder);
  CPortLock lock;
  pid_t holder = 0;
  EXPECT_EQ(lock.Acquire(kDevice, &holder), Result::kLocked);
}

}  // namespace
