// The power switch's command: its words with the modem's values put in,
// and the command run as a real process (sh, sleep) within its bounds.
#include "workbench/power_command.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

using velmo::workbench::PowerCommandWords;
using velmo::workbench::RunPowerCommand;
using Words = std::vector<std::string>;

// A null `why` marks a row that must succeed, and its words are compared. A row with a text must
// be refused with exactly that text; its `out` is not compared, so the row says nothing of what a
// refusal leaves in the vector.
TEST(PowerCommandWords, ValuesGoInsideTheirWordsAndNeverAddOne) {
  const struct {
    const char* what;
    Words words;
    std::string port, imei;
    Words out;
    const char* why;  // nullptr: put in
  } cases[] = {
      {"no placeholder", {"uhubctl", "-a", "cycle"}, "/dev/ttyUSB0", "", {"uhubctl", "-a", "cycle"},
       nullptr},
      {"the port inside a word", {"relay", "--tty={port}", "{port}{port}"}, "/dev/ttyUSB0", "",
       {"relay", "--tty=/dev/ttyUSB0", "/dev/ttyUSB0/dev/ttyUSB0"}, nullptr},
      {"a port's name with blanks stays one word", {"relay", "{port}"}, "/dev/serial/by-id/usb-Velmo modem", "",
       {"relay", "/dev/serial/by-id/usb-Velmo modem"}, nullptr},
      {"a port's name with a placeholder in it is not read again", {"relay", "{port}"},
       "/dev/modem{imei}", "", {"relay", "/dev/modem{imei}"}, nullptr},
      {"the IMEI", {"relay", "--modem", "{imei}"}, "/dev/ttyS0", "861234567890125",
       {"relay", "--modem", "861234567890125"}, nullptr},
      {"braces of another kind kept", {"x", "{ports}", "{}"}, "p", "", {"x", "{ports}", "{}"},
       nullptr},
      {"the IMEI not read", {"relay", "{imei}"}, "p", "", {},
       "not run: {imei} stands for the modem's IMEI, which was not read"},
      {"an IMEI with a blank", {"relay", "{imei}"}, "p", "86123456 7890125", {},
       "not run: what the modem gave as its IMEI is not one"},
      {"an IMEI of letters", {"relay", "{imei}"}, "p", "86123456789012x", {},
       "not run: what the modem gave as its IMEI is not one"},
      {"an IMEI too short", {"relay", "{imei}"}, "p", "1234", {},
       "not run: what the modem gave as its IMEI is not one"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Words out;
    std::string why;
    const bool ok = PowerCommandWords(c.words, c.port, c.imei, &out, &why);
    EXPECT_EQ(ok, c.why == nullptr) << why;
    if (c.why) {
      EXPECT_EQ(why, c.why);
    } else {
      EXPECT_EQ(out, c.out);
    }
  }
}

// `sh -c` takes the word after the script as `$0`, so "power" is the name the shell goes by, not
// an argument the script sees as `$1`.
Words Sh(const std::string& script) { return {"sh", "-c", script, "power"}; }

// `last_line` is the last line of stderr that is not blank, trimmed: " two " followed by an empty
// line gives "two". It is filled on success too. The 5000 characters come without a newline, so
// the cut to 200 and three dots is checked on an unterminated line.
TEST(RunPowerCommand, ItsEndTellsWhetherThePowerWasCut) {
  const std::string long_line(5000, 'x');
  const struct {
    const char* what;
    Words argv;
    bool done;
    std::string failure;
    std::string last_line;
  } cases[] = {
      {"exit status 0", {"true"}, true, "", ""},
      {"exit status 0, with a complaint", Sh("echo warming up >&2"), true, "", "warming up"},
      {"exit status 3, the last line of stderr", Sh("echo one >&2; echo ' two ' >&2; echo >&2; exit 3"),
       false, "exit status 3", "two"},
      {"stdout is not read", Sh("echo on stdout; exit 1"), false, "exit status 1", ""},
      {"a line that would clear the screen", Sh("printf 'a\\033[2Jb\\n' >&2; exit 1"), false,
       "exit status 1", "a[1B][2Jb"},
      {"a long line is cut", Sh("printf '" + long_line + "' >&2; exit 1"), false,
       "exit status 1", std::string(200, 'x') + "..."},
      {"not found", {"velmo-no-such-power-switch"}, false,
       "not started (No such file or directory)", ""},
      {"ended by a signal", Sh("kill -KILL $$"), false, "ended by signal 9", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto cut = RunPowerCommand(c.argv, 10000, -1);
    EXPECT_EQ(cut.done, c.done);
    EXPECT_EQ(cut.failure, c.failure);
    EXPECT_EQ(cut.last_line, c.last_line);
  }
}

TEST(RunPowerCommand, NothingOfOursReachesIt) {
  // A descriptor of ours left inheritable, as a port's might be.
  const int fd = open("/dev/null", O_RDONLY);
  // Below 3 it would be one of the standard streams, which the command has open anyway, and
  // checking for its absence would mean nothing.
  ASSERT_GE(fd, 3);
  // Our signal mask: the console blocks the stop signals outside its waits.
  sigset_t term, before;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  // A blocked signal stays blocked across fork and exec. Without this step the SIGTERM check below
  // would pass even if the command simply inherited our mask.
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &term, &before), 0);
  const std::string open_fd = "/proc/self/fd/" + std::to_string(fd);
  const auto not_inherited = RunPowerCommand(Sh("test ! -e " + open_fd), 10000, -1);
  const auto stdin_null = RunPowerCommand(
      Sh("test \"$(readlink /proc/self/fd/0)\" = /dev/null"), 10000, -1);
  // Its own process group, apart from ours.
  const auto own_group = RunPowerCommand(
      Sh("set -- $(cat /proc/$$/stat); test \"$5\" = \"$$\""), 10000, -1);
  // SIGTERM at its default: it ends the shell, not blocked as ours is.
  const auto term_default = RunPowerCommand(Sh("kill -TERM $$; exit 0"), 10000, -1);
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  close(fd);
  EXPECT_TRUE(not_inherited.done) << not_inherited.failure;
  EXPECT_TRUE(stdin_null.done) << stdin_null.failure;
  EXPECT_TRUE(own_group.done) << own_group.failure;
  // The script goes on to `exit 0` after the kill, so with SIGTERM still blocked it would succeed
  // and `failure` would be empty.
  EXPECT_EQ(term_default.failure, "ended by signal 15");
}

// Signal 0 sends nothing and only asks whether the process exists. One that has died but is not
// yet reaped still exists, hence the polling, 200 times 10 ms or about 2 s.
bool Gone(pid_t pid) {
  for (int i = 0; i < 200; ++i) {
    if (kill(pid, 0) != 0 && errno == ESRCH) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// Gives 0 when the file is missing or empty. The caller must rule that out before passing it on,
// since `kill` takes pid 0 as the caller's own process group.
pid_t PidIn(const std::string& path) {
  char buffer[32] = {};
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return 0;
  const ssize_t n = read(fd, buffer, sizeof buffer - 1);
  close(fd);
  return n > 0 ? static_cast<pid_t>(std::stol(buffer)) : 0;
}

TEST(RunPowerCommand, BoundedItAndItsGroupAreEnded) {
  std::string dir = testing::TempDir() + "velmo-power-XXXXXX";
  ASSERT_NE(mkdtemp(&dir[0]), nullptr);
  const std::string pid_file = dir + "/pid";
  const struct {
    const char* what;
    // Writes down the pid that must be gone afterwards. `exec` keeps the shell's pid, so `$$`
    // names the sleep that replaces it; `$!` names the sleep left in the background.
    std::string script;
    std::uint64_t limit_ms;
    int cancel_after_ms;  // -1: never
    bool done;
    std::string failure;
  } cases[] = {
      {"too slow", "echo $$ > " + pid_file + "; exec sleep 30", 300, -1, false,
       "killed after 300 ms"},
      {"ended by the run's cancel", "echo $$ > " + pid_file + "; exec sleep 30", 10000, 200,
       false, "stopped, the run being ended"},
      // Gone itself, a process left in its group holding stderr: the end is
      // not waited for past the command's own, and what it left is ended.
      {"a process left behind", "sleep 30 & echo $! > " + pid_file + "; exit 0", 10000,
       -1, true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A script that did not get as far as writing its pid would otherwise leave the one of the row
    // before, long gone, and the check at the end would pass on it.
    unlink(pid_file.c_str());
    int cancel[2];
    // The read end is the cancel descriptor: a byte in it ends the run. The write end stays open
    // until the command is over, so a row without a cancel sees neither data nor an end of file.
    ASSERT_EQ(pipe(cancel), 0);
    std::thread canceller;
    if (c.cancel_after_ms >= 0)
      canceller = std::thread([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(c.cancel_after_ms));
        ASSERT_EQ(write(cancel[1], "x", 1), 1);
      });
    const auto start = std::chrono::steady_clock::now();
    const auto cut = RunPowerCommand(Sh(c.script), c.limit_ms, cancel[0]);
    const auto took = std::chrono::steady_clock::now() - start;
    // Joined before the pipe is closed, or a late write could hit a closed descriptor or one
    // reused for something else.
    if (canceller.joinable()) canceller.join();
    close(cancel[0]);
    close(cancel[1]);
    EXPECT_EQ(cut.done, c.done);
    EXPECT_EQ(cut.failure, c.failure);
    // Far below the scripts' 30 s sleep, so waiting for the sleep, or for the stderr it holds
    // open, fails the row.
    EXPECT_LT(took, std::chrono::seconds(5));
    const pid_t left = PidIn(pid_file);
    ASSERT_GT(left, 0);
    EXPECT_TRUE(Gone(left)) << left;
  }
  unlink(pid_file.c_str());
  rmdir(dir.c_str());
}

}  // namespace
