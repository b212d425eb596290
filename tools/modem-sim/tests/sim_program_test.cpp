// velmo-modem-sim as a process on a real pseudo-terminal. Real time: only
// lower bounds and generous upper bounds on waits.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "line_rate.h"
#include "velmo_version.h"

// Handed to posix_spawn so that the simulator inherits the environment. POSIX leaves this
// declaration to the program.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// Uses the steady clock, so setting the system time cannot disturb a wait. Fractions of a
// millisecond are cut off.
long MsSince(Clock::time_point start) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                               Clock::now() - start)
                               .count());
}

// A private folder, removed with everything in it.
struct ScratchDir {
  // mkdtemp writes the chosen name over the X's, so the pattern must be a writable array and not a
  // pointer to a literal. If it fails, path stays empty and the destructor has nothing to remove.
  ScratchDir() {
    char pattern[] = "/tmp/velmo-sim-test-XXXXXX";
    if (mkdtemp(pattern)) path = pattern;
  }
  ~ScratchDir() {
    if (path.empty()) return;
    const std::string command = "rm -rf '" + path + "'";
    (void)!system(command.c_str());
  }
  std::string path;
};

// A missing file reads as an empty string, not as an error. Streaming up to the end also suits
// /proc files, which do not report their size beforehand.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// One simulator process; stopped (and reaped) when the test ends, however
// it ends.
class SimProcess {
 public:
  // Starts the simulator with pipes on stdin and stdout and a file on stderr. The file takes a
  // transcript of any length without a reader and can be read while the process runs. If the pipes
  // or the start fail, pid_ stays or becomes -1.
  explicit SimProcess(const std::vector<std::string>& args) {
    log_path_ = dir_.path + "/sim.log";
    int out[2], in[2];
    if (pipe(out) != 0 || pipe(in) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log_path_.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // If the child kept its copy of the writing end of its own stdin, CloseStdin would never reach
    // it as an end of file.
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<std::string> argv_s{VELMO_MODEM_SIM};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The pointers lead into the strings of argv_s, so that vector must not change between here
    // and the spawn. The null pointer after them ends the list, as posix_spawn requires.
    for (auto& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0)
      pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    // The child has its own copies of these two ends. With out[1] still open here, SlavePath would
    // see no end of file after the child has gone and would wait out its full time.
    close(in[0]);
    close(out[1]);
    stdin_ = in[1];
    stdout_ = out[0];
  }
  ~SimProcess() {
    // To kill, -1 means every process that may be signalled, so a failed start must not get there.
    // Nor may a process already reaped, as its number can be in use again.
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGTERM);
      // SIGTERM gives the simulator up to three seconds to tidy up after itself. After SIGKILL the
      // wait may block, since that signal cannot be ignored. The scratch folder goes later, with
      // the members, when nothing writes to the log any more.
      if (!WaitExit(3000)) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
      }
    }
    CloseStdin();
    if (stdout_ >= 0) close(stdout_);
  }

  // The slave's path: the first line on stdout.
  std::string SlavePath(int timeout_ms = 5000) {
    // Reads one byte at a time so that nothing behind the newline is consumed. The result is empty
    // if the time runs out or stdout ends before a newline, as it does when the simulator refuses
    // to start.
    std::string line;
    const auto start = Clock::now();
    while (MsSince(start) < timeout_ms) {
      pollfd p{stdout_, POLLIN, 0};
      // Polls in slices of 100 ms. A timeout and an interrupted poll both lead back to the check
      // of the total time.
      if (poll(&p, 1, 100) <= 0) continue;
      char c;
      if (read(stdout_, &c, 1) != 1) break;
      if (c == '\n') return line;
      line += c;
    }
    return "";
  }
  bool WaitExit(int timeout_ms) {
    // Asks every 10 ms without blocking, and at least once even with a timeout of 0. Success also
    // reaps the process, so a later call finds no child and returns false; exited_ tells the
    // destructor to leave the number alone.
    const auto start = Clock::now();
    do {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        status_ = status;
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (MsSince(start) < timeout_ms);
    return false;
  }
  // Means something only after WaitExit has returned true: before that, status_ is 0 and would
  // read as a clean exit. An end by signal gives -1.
  int ExitCode() const { return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1; }
  void CloseStdin() {
    if (stdin_ >= 0) close(stdin_);
    // Makes a second call, such as the destructor's, do nothing instead of closing a descriptor
    // number that may be in use again.
    stdin_ = -1;
  }
  // User and system CPU time used so far, in clock ticks.
  long CpuTicks() const {
    // The program name in parentheses may itself hold spaces or parentheses, so the fields are
    // counted from the last ")". Two characters further on begins field 3; the loop skips fields 3
    // to 13, which leaves 14 and 15, user and system time.
    std::string stat = ReadFile("/proc/" + std::to_string(pid_) + "/stat");
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string skip;
    for (int i = 3; i < 14; ++i) fields >> skip;  // state .. cmajflt
    long utime = 0, stime = 0;
    fields >> utime >> stime;
    return utime + stime;
  }
  pid_t Pid() const { return pid_; }
  std::string Transcript() const { return ReadFile(log_path_); }

 private:
  // Declared first and so destroyed last among the members; the log lies in this folder.
  ScratchDir dir_;
  std::string log_path_;
  pid_t pid_ = -1;
  int stdin_ = -1, stdout_ = -1;
  bool exited_ = false;
  int status_ = 0;
};

// The tool's side of the line.
class Port {
 public:
  // Raw mode passes bytes through unchanged, with no echo, line editing or CR translation, so
  // answers compare byte for byte. O_NOCTTY keeps the pseudo-terminal from becoming the test's
  // controlling terminal. The rate is set last, because tcsetattr writes back the speed that was
  // read into t. An empty path leaves the port closed.
  Port(const std::string& path, unsigned rate) {
    fd_ = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd_ < 0) return;
    termios t{};
    tcgetattr(fd_, &t);
    cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    tcsetattr(fd_, TCSANOW, &t);
    SetRate(rate);
  }
  ~Port() {
    if (fd_ >= 0) close(fd_);
  }
  bool IsOpen() const { return fd_ >= 0; }
  bool SetRate(unsigned rate) { return velmo::sim::SetLineRate(fd_, rate); }
  // A partial write counts as a failure; there is no retry.
  bool Write(const std::string& bytes) {
    return write(fd_, bytes.data(), bytes.size()) ==
           static_cast<ssize_t>(bytes.size());
  }
  // Everything read until `end` has come or the time is up.
  std::string ReadUntil(const std::string& end, int timeout_ms) {
    // The text must stand at the very end of what has come. If more bytes arrive in the same read,
    // it is passed over and the wait goes on. Whatever has come is returned in any case, so the
    // caller's comparison shows how far the answer got. An empty text never matches, which makes
    // ReadFor read for its full time.
    std::string got;
    const auto start = Clock::now();
    for (;;) {
      // Worked out anew on each pass, so a steady trickle of bytes cannot stretch the total wait.
      const long left = timeout_ms - MsSince(start);
      if (left <= 0) return got;
      pollfd p{fd_, POLLIN, 0};
      const int ready = poll(&p, 1, static_cast<int>(left));
      if (ready <= 0) continue;
      // A hang-up ends the read before its time is up and is remembered for HungUp. Bytes still
      // unread at that point are not fetched.
      if (p.revents & (POLLHUP | POLLERR)) {
        hung_up_ = true;
        return got;
      }
      char buffer[256];
      const ssize_t n = read(fd_, buffer, sizeof buffer);
      // The other side can also close between the poll and the read, which then fails with EIO.
      if (n < 0 && errno == EIO) {
        hung_up_ = true;
        return got;
      }
      if (n > 0) got.append(buffer, static_cast<std::size_t>(n));
      // The size is compared first because the subtraction is unsigned and would wrap while less
      // than the wanted text has come.
      if (!end.empty() && got.size() >= end.size() &&
          got.compare(got.size() - end.size(), end.size(), end) == 0)
        return got;
    }
  }
  std::string ReadFor(int ms) { return ReadUntil("", ms); }
  bool HungUp() const { return hung_up_; }

 private:
  int fd_ = -1;
  bool hung_up_ = false;
};

TEST(ModemSimProgram, AnswersAtItsRateAndIsDeafAtAnother) {
  SimProcess sim({"--rate", "14400"});  // a rate only termios2 can set
  const std::string slave = sim.SlavePath();
  ASSERT_FALSE(slave.empty());
  Port port(slave, 9600);
  ASSERT_TRUE(port.IsOpen());
  ASSERT_TRUE(port.Write("AT\r"));
  // At the wrong rate not even the echo comes back.
  EXPECT_EQ(port.ReadFor(300), "");
  ASSERT_TRUE(port.SetRate(14400));
  ASSERT_TRUE(port.Write("AT\r"));
  // The echo "AT" and CR come first, then the answer with its own CR LF in front, hence two CRs in
  // a row.
  EXPECT_EQ(port.ReadUntil("OK\r\n", 3000), "AT\r\r\nOK\r\n");

  const std::string transcript = sim.Transcript();
  EXPECT_NE(transcript.find("rx @9600: AT[CR] (modem at 14400: not understood)"),
            std::string::npos) << transcript;
  EXPECT_NE(transcript.find("tx @14400: [CR][LF]OK[CR][LF]"), std::string::npos)
      << transcript;
}

TEST(ModemSimProgram, SurvivesManyOpensAndSleepsWhileIdle) {
  SimProcess sim({});
  const std::string slave = sim.SlavePath();
  ASSERT_FALSE(slave.empty());
  // Each pass closes the slave at its end, so the simulator sees thirty hang-ups and has to serve
  // the next opener after each.
  for (int i = 0; i < 30; ++i) {
    Port port(slave, 9600);
    ASSERT_TRUE(port.IsOpen()) << "open " << i;
    ASSERT_TRUE(port.Write("AT\r"));
    ASSERT_EQ(port.ReadUntil("OK\r\n", 3000), "AT\r\r\nOK\r\n") << "open " << i;
  }
  // Nobody has the slave open now; a loop that spun on the master's
  // hang-up would burn a whole second of CPU here.
  const long before = sim.CpuTicks();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const long used = sim.CpuTicks() - before;
  // _SC_CLK_TCK is the number of ticks in a second, so the limit is a tenth of the time slept: 10
  // ticks where a second has 100. A spinning loop would use nearly all of them.
  EXPECT_LE(used, sysconf(_SC_CLK_TCK) / 10) << "CPU ticks used in 1 s idle";
  Port again(slave, 9600);
  ASSERT_TRUE(again.Write("AT\r"));
  EXPECT_EQ(again.ReadUntil("OK\r\n", 3000), "AT\r\r\nOK\r\n");
}

TEST(ModemSimProgram, StateFileCarriesTheStoredRateToTheNextRun) {
  ScratchDir dir;
  const std::string state = dir.path + "/modem.state";
  {
    SimProcess sim({"--state", state});
    Port port(sim.SlavePath(), 9600);
    ASSERT_TRUE(port.Write("ATE0\r"));
    ASSERT_EQ(port.ReadUntil("OK\r\n", 3000), "ATE0\r\r\nOK\r\n");
    ASSERT_TRUE(port.Write("AT+IPR=19200\r"));
    // Answered at 9600 still; the port follows to 19200 only after the whole answer has been read.
    ASSERT_EQ(port.ReadUntil("OK\r\n", 3000), "\r\nOK\r\n");
    ASSERT_TRUE(port.SetRate(19200));
    ASSERT_TRUE(port.Write("AT&W\r"));
    ASSERT_EQ(port.ReadUntil("OK\r\n", 3000), "\r\nOK\r\n");
  }
  // The block above has ended, so the first simulator has been stopped and reaped before its file
  // is read.
  const std::string saved = ReadFile(state);
  EXPECT_NE(saved.find("rate=19200\n"), std::string::npos) << saved;
  EXPECT_NE(saved.find("echo=0\n"), std::string::npos) << saved;
  {
    // The stored profile wins over the power-on rate.
    SimProcess sim({"--state", state, "--rate", "9600"});
    Port port(sim.SlavePath(), 9600);
    ASSERT_TRUE(port.Write("AT\r"));
    EXPECT_EQ(port.ReadFor(300), "");
    ASSERT_TRUE(port.SetRate(19200));
    ASSERT_TRUE(port.Write("AT\r"));
    // No echo in the answer: the stored ATE0 came back along with the rate.
    EXPECT_EQ(port.ReadUntil("OK\r\n", 3000), "\r\nOK\r\n");
  }
}

TEST(ModemSimProgram, HangUpClosesThePseudoTerminalAndEnds) {
  ScratchDir dir;
  const std::string link = dir.path + "/modem";
  SimProcess sim({"--hangup-at", "AT&W", "--link", link});
  const std::string slave = sim.SlavePath();
  Port port(slave, 9600);
  ASSERT_TRUE(port.Write("AT&W\r"));
  // The simulator does not send this byte here, so the read ends with the hang-up or, failing
  // that, after three seconds.
  port.ReadUntil("\x01", 3000);  // returns at the hang-up
  EXPECT_TRUE(port.HungUp());
  ASSERT_TRUE(sim.WaitExit(3000));
  EXPECT_EQ(sim.ExitCode(), 0);
  struct stat st {};
  // lstat looks at the link itself. stat would follow it and also fail on a link left behind that
  // points to a terminal already gone, so it would prove nothing.
  EXPECT_NE(lstat(link.c_str(), &st), 0) << "the link outlived the simulator";
}

TEST(ModemSimProgram, StopSignalsEndItCleanlyAndRemoveTheLink) {
  for (int signal_number : {SIGTERM, SIGINT}) {
    ScratchDir dir;
    const std::string link = dir.path + "/modem";
    SimProcess sim({"--link", link});
    const std::string slave = sim.SlavePath();
    char target[256] = {};
    // readlink adds no terminating zero; the cleared buffer and the one byte held back supply it.
    // The link is read as soon as the path has been printed, so the simulator must have created it
    // before that.
    ASSERT_GT(readlink(link.c_str(), target, sizeof target - 1), 0);
    EXPECT_EQ(slave, target);
    kill(sim.Pid(), signal_number);
    ASSERT_TRUE(sim.WaitExit(3000)) << strsignal(signal_number);
    EXPECT_EQ(sim.ExitCode(), 0);
    struct stat st {};
    EXPECT_NE(lstat(link.c_str(), &st), 0);
  }
}

TEST(ModemSimProgram, EndOfStdinEndsItOnlyWhenAsked) {
  SimProcess keeps_going({});
  ASSERT_FALSE(keeps_going.SlavePath().empty());
  keeps_going.CloseStdin();
  // Still running 300 ms after the end of stdin is taken as not minding it; the destructor stops
  // this one.
  EXPECT_FALSE(keeps_going.WaitExit(300));

  SimProcess ends({"--exit-on-stdin-eof"});
  ASSERT_FALSE(ends.SlavePath().empty());
  ends.CloseStdin();
  ASSERT_TRUE(ends.WaitExit(3000));
  EXPECT_EQ(ends.ExitCode(), 0);
}

TEST(ModemSimProgram, TimedOutputIsNotEarlyAndGarbledAtAnotherRate) {
  {
    SimProcess sim({"--delay", "300"});
    Port port(sim.SlavePath(), 9600);
    // Taken before the write, so the time measured cannot come out shorter than the simulator's
    // own delay.
    const auto start = Clock::now();
    ASSERT_TRUE(port.Write("AT\r"));
    EXPECT_EQ(port.ReadUntil("OK\r\n", 5000), "AT\r\r\nOK\r\n");
    EXPECT_GE(MsSince(start), 300);
  }
  {
    SimProcess sim({"--ring-every", "200"});
    Port port(sim.SlavePath(), 9600);
    EXPECT_EQ(port.ReadUntil("\r\nRING\r\n", 5000), "\r\nRING\r\n");
    ASSERT_TRUE(port.SetRate(19200));
    // A ring on its way when the rate changed may still come through whole;
    // once the program has seen the new rate, nothing forms CR or LF.
    const std::string got = port.ReadFor(1000);
    std::size_t first_garbled = 0;
    // The cast matters where char is signed: a garbled byte would be negative there and would pass
    // as less than 0x80. Everything before the first such byte is text from before the change.
    while (first_garbled < got.size() &&
           static_cast<unsigned char>(got[first_garbled]) < 0x80)
      ++first_garbled;
    ASSERT_LT(first_garbled, got.size()) << "no garbled byte came";
    EXPECT_EQ(got.find_first_of("\r\n", first_garbled), std::string::npos);
  }
}

TEST(ModemSimProgram, StatusOptionsShapeTheAnswers) {
  // Covers both ways of giving a value, "--creg 5" style with a space and "--creg=5" with an
  // equals sign. The command for --ring-before is in lower case and still has to match the AT+CGSN
  // sent below.
  SimProcess sim({"--sim", "absent", "--cme-style", "verbose", "--csq", "31,0",
                  "--creg=5", "--imei", "123", "--prefixed-answers",
                  "--ring-before", "at+cgsn"});
  Port port(sim.SlavePath(), 9600);
  ASSERT_TRUE(port.IsOpen());
  ASSERT_TRUE(port.Write("ATE0\r"));
  ASSERT_EQ(port.ReadUntil("OK\r\n", 3000), "ATE0\r\r\nOK\r\n");
  const struct {
    const char* command;
    const char* answer;
  } cases[] = {
      {"AT+CPIN?\r", "\r\n+CME ERROR: SIM not inserted\r\n"},
      {"AT+CSQ\r", "\r\n+CSQ: 031,000\r\n\r\nOK\r\n"},
      {"AT+CREG?\r", "\r\n+CREG: 0,5\r\n\r\nOK\r\n"},
      {"AT+CGSN\r", "\r\nRING\r\n\r\n+CGSN: \"123\"\r\n\r\nOK\r\n"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(port.Write(c.command));
    const std::string answer = c.answer;
    // Up to the answer's last line: its final result code.
    const std::string last = answer.substr(answer.rfind("\r\n", answer.size() - 3));
    EXPECT_EQ(port.ReadUntil(last, 3000), answer) << c.command;
  }
}

TEST(ModemSimProgram, DripsNoiseAndAnswersNothing) {
  SimProcess sim({"--drip", "20"});
  Port port(sim.SlavePath(), 9600);
  ASSERT_TRUE(port.IsOpen());
  ASSERT_TRUE(port.Write("AT\r"));
  const auto start = Clock::now();
  const std::string got = port.ReadFor(1000);
  // About 50 bytes; loose bounds for a busy machine.
  EXPECT_GE(got.size(), 10u);
  EXPECT_LE(got.size(), 60u);
  EXPECT_GE(MsSince(start), 1000);
  EXPECT_EQ(got.find("\r\n"), std::string::npos);
  EXPECT_EQ(got.find("OK"), std::string::npos);
}

TEST(ModemSimProgram, XoffNoiseReachesAReceiverAtAnotherRate) {
  SimProcess sim({"--xoff-noise", "--ring-every", "100"});
  // The simulator runs at its default rate of 9600, so the rings reach this port garbled.
  Port port(sim.SlavePath(), 19200);
  ASSERT_TRUE(port.IsOpen());
  const std::string got = port.ReadFor(1000);
  // 0x13 is XOFF. It can be read here because raw mode turns off software flow control, which
  // would otherwise swallow it.
  EXPECT_NE(got.find('\x13'), std::string::npos);
  EXPECT_EQ(got.find_first_of("\r\n"), std::string::npos);
}

TEST(ModemSimProgram, BadOptionsExitWithUsage) {
  const struct {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"--bogus"}, "unknown option --bogus"},
      {{"--rate"}, "--rate needs a value"},
      {{"--rate", "1234"}, "bad value \"1234\" for --rate"},
      {{"--rate=96k"}, "bad value \"96k\" for --rate"},
      {{"--delay", "-5"}, "bad value \"-5\" for --delay"},
      {{"--ring-every", "0"}, "bad value \"0\" for --ring-every"},
      {{"--no-sim", "maybe"}, "bad value \"maybe\" for --no-sim"},
      {{"--amp-s0", "ok"}, "bad value \"ok\" for --amp-s0"},
      {{"--hangup-at", "W"}, "bad value \"W\" for --hangup-at"},
      {{"--refuse-ipr=1"}, "--refuse-ipr takes no value"},
      {{"--sim", "maybe"}, "bad value \"maybe\" for --sim"},
      {{"--cme-style", "loud"}, "bad value \"loud\" for --cme-style"},
      {{"--csq", "20,x"}, "bad value \"20,x\" for --csq"},
      {{"--creg", "11"}, "bad value \"11\" for --creg"},
      {{"--drip", "0"}, "bad value \"0\" for --drip"},
      {{"--ring-before", "CSQ"}, "bad value \"CSQ\" for --ring-before"},
      {{"--query-error=yes"}, "--query-error takes no value"},
      {{"--rate-stored", "sometimes"}, "bad value \"sometimes\" for --rate-stored"},
      {{"--atz-rate", "stored,keep"}, "(stored, keep or factory)"},
      {{"--boot", "loud"}, "bad value \"loud\" for --boot"},
      {{"--amp-v", "wide"}, "bad value \"wide\" for --amp-v"},
      {{"--boot-ms", "2s"}, "bad value \"2s\" for --boot-ms"},
      {{"--error-at", "Z"}, "bad value \"Z\" for --error-at"},
      {{"--power-cycle", "0"}, "bad value \"0\" for --power-cycle"},
      {{"--autobaud=1"}, "--autobaud takes no value"},
      {{"stray"}, "unknown option stray"},
  };
  for (const auto& c : cases) {
    SimProcess sim(c.args);
    ASSERT_TRUE(sim.WaitExit(3000)) << c.message;
    // Exit code 2 stands for a bad command line. Failures past that stage, such as a bad state
    // file or a number already taken, end with 1 in the tests below.
    EXPECT_EQ(sim.ExitCode(), 2) << c.message;
    const std::string err = sim.Transcript();
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
    EXPECT_NE(err.find("usage: velmo-modem-sim"), std::string::npos) << err;
  }
}

// -V is --version by its short name: the same one line, and no modem.
TEST(ModemSimProgram, VersionByEitherName) {
  for (const char* name : {"--version", "-V"}) {
    SimProcess sim({name});
    ASSERT_TRUE(sim.WaitExit(3000)) << name;
    EXPECT_EQ(sim.ExitCode(), 0) << name;
    // The process has already ended, but its line is still in the pipe, and SlavePath returns the
    // first line of stdout whatever it holds.
    EXPECT_EQ(sim.SlavePath(), "velmo-modem-sim " VELMO_VERSION_LINE) << name;
    EXPECT_EQ(sim.Transcript(), "") << name;
  }
  // Only the short name alone: it takes no value and joins no other letter.
  for (const char* arg : {"-V=1", "-Vh", "-v"}) {
    SimProcess sim({arg});
    ASSERT_TRUE(sim.WaitExit(3000)) << arg;
    EXPECT_EQ(sim.ExitCode(), 2) << arg;
    EXPECT_NE(sim.Transcript().find(std::string("unknown option ") + arg), std::string::npos)
        << sim.Transcript();
  }
}

TEST(ModemSimProgram, PowerCycleBootsFromTheStoredProfile) {
  ScratchDir dir;
  const std::string state = dir.path + "/modem.state";
  SimProcess sim({"--state", state, "--boot-ms", "300", "--s0-not-stored",
                  "--boot", "sysstart"});
  Port port(sim.SlavePath(), 9600);
  ASSERT_TRUE(port.Write("ATE0S0=1+IPR=19200\r"));
  // One line, so one OK for all three commands. It comes at 9600, and the new rate applies after
  // it.
  ASSERT_EQ(port.ReadUntil("OK\r\n", 3000), "ATE0S0=1+IPR=19200\r\r\nOK\r\n");
  ASSERT_TRUE(port.SetRate(19200));
  ASSERT_TRUE(port.Write("AT&W\r"));
  ASSERT_EQ(port.ReadUntil("OK\r\n", 3000), "\r\nOK\r\n");

  // Only a simulator is signalled; then the cut itself.
  SimProcess refused({"--power-cycle", "1"});
  // Process 1 exists but is not a simulator, so the refusal comes from checking what the process
  // is and not from a missing number.
  ASSERT_TRUE(refused.WaitExit(3000));
  EXPECT_EQ(refused.ExitCode(), 1);
  EXPECT_NE(refused.Transcript().find("process 1 is no velmo-modem-sim"),
            std::string::npos) << refused.Transcript();
  // Taken before the signalling process starts, so the time to the announcement cannot come out
  // shorter than the boot.
  const auto cut = Clock::now();
  SimProcess cycle({"--power-cycle", std::to_string(sim.Pid())});
  // Once this process has ended with 0 the signal has been sent, so the AT that follows falls into
  // the 300 ms of boot.
  ASSERT_TRUE(cycle.WaitExit(3000));
  EXPECT_EQ(cycle.ExitCode(), 0) << cycle.Transcript();

  // Deaf while it boots, then announced at the stored rate, with the
  // stored echo and without S0, which this modem does not store.
  ASSERT_TRUE(port.Write("AT\r"));
  // The comparison is exact: an echo or an OK for the AT sent during the boot would stand in front
  // of the announcement and fail it.
  EXPECT_EQ(port.ReadUntil("^SYSSTART\r\n", 3000), "\r\n^SYSSTART\r\n");
  EXPECT_GE(MsSince(cut), 300);
  ASSERT_TRUE(port.Write("ATS0?\r"));
  EXPECT_EQ(port.ReadUntil("OK\r\n", 3000), "\r\n000\r\n\r\nOK\r\n");
  const std::string transcript = sim.Transcript();
  EXPECT_NE(transcript.find("power cut: booting from the stored profile for 300 ms, "
                            "then at 19200"),
            std::string::npos) << transcript;
  EXPECT_NE(transcript.find("(modem booting: not heard)"), std::string::npos) << transcript;
  // AT&W wrote the file while S0 was 1, yet it holds 0, the same value that the modem came up
  // with.
  EXPECT_NE(ReadFile(state).find("s0=0\n"), std::string::npos) << ReadFile(state);
}

TEST(ModemSimProgram, AutobaudAnswersTheFirstRateItHears) {
  SimProcess sim({"--autobaud", "--amp-v", "none", "--error-at", "ATI"});
  Port port(sim.SlavePath(), 38400);
  ASSERT_TRUE(port.Write("AT+IPR?\r"));
  // The first command fixes the modem at 38400. After that the AT at 9600 gets nothing, and
  // commands at 38400 are answered again.
  EXPECT_EQ(port.ReadUntil("OK\r\n", 3000), "AT+IPR?\r\r\n+IPR: 0\r\n\r\nOK\r\n");
  ASSERT_TRUE(port.SetRate(9600));
  ASSERT_TRUE(port.Write("AT\r"));
  EXPECT_EQ(port.ReadFor(300), "");
  ASSERT_TRUE(port.SetRate(38400));
  ASSERT_TRUE(port.Write("AT&V\r"));
  EXPECT_EQ(port.ReadUntil("ERROR\r\n", 3000), "AT&V\r\r\nERROR\r\n");
  ASSERT_TRUE(port.Write("ATI\r"));
  EXPECT_EQ(port.ReadUntil("ERROR\r\n", 3000), "ATI\r\r\nERROR\r\n");
  EXPECT_NE(sim.Transcript().find("modem ready at autobaud"), std::string::npos)
      << sim.Transcript();
}

TEST(ModemSimProgram, BadStateFileIsRefused) {
  ScratchDir dir;
  const std::string state = dir.path + "/bad.state";
  // The unnamed stream is closed at the end of this statement, so the file is complete before the
  // simulator opens it.
  std::ofstream(state) << "rate=9600\nspeed=fast\n";
  SimProcess sim({"--state", state});
  ASSERT_TRUE(sim.WaitExit(3000));
  EXPECT_EQ(sim.ExitCode(), 1);
  EXPECT_NE(sim.Transcript().find("line 2: unknown key \"speed\""),
            std::string::npos) << sim.Transcript();
}

// Two simulators on one network: a data call through, both ways, and its
// end seen on the other side.
TEST(ModemSimProgram, TwoSimulatorsOnOneNetworkCallEachOther) {
  ScratchDir net;
  // The number is given with a plus sign and a space, and the callee's transcript shows it as
  // 49111: only the digits count.
  SimProcess caller({"--network", net.path, "--number", "+49 111", "--guard", "300"});
  SimProcess callee({"--network", net.path, "--number", "222", "--ring-period", "200"});
  Port a(caller.SlavePath(), 9600), b(callee.SlavePath(), 9600);
  ASSERT_TRUE(a.IsOpen() && b.IsOpen());
  // S0=2 makes the callee answer on the second ring, hence exactly two ring lines before its
  // CONNECT. CRC=1 gives them the +CRING form in place of RING.
  ASSERT_TRUE(b.Write("ATE0S0=2+CRC=1\r"));
  EXPECT_EQ(b.ReadUntil("OK\r\n", 3000), "ATE0S0=2+CRC=1\r\r\nOK\r\n");
  ASSERT_TRUE(a.Write("ATE0\r"));
  EXPECT_EQ(a.ReadUntil("OK\r\n", 3000), "ATE0\r\r\nOK\r\n");

  ASSERT_TRUE(a.Write("ATD222\r"));
  EXPECT_EQ(a.ReadUntil("CONNECT 9600\r\n", 5000), "\r\nCONNECT 9600\r\n");
  EXPECT_EQ(b.ReadUntil("CONNECT 9600\r\n", 5000),
            "\r\n+CRING: REL ASYNC\r\n\r\n+CRING: REL ASYNC\r\n\r\nCONNECT 9600\r\n");
  ASSERT_TRUE(a.Write("ping\r"));
  EXPECT_EQ(b.ReadUntil("ping\r", 3000), "ping\r");
  ASSERT_TRUE(b.Write("pong\r"));
  EXPECT_EQ(a.ReadUntil("pong\r", 3000), "pong\r");

  // The escape needs silence in front of it, and 400 ms are more than the caller's guard time of
  // 300.
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  const auto escape = Clock::now();
  ASSERT_TRUE(a.Write("+++"));
  EXPECT_EQ(a.ReadUntil("OK\r\n", 3000), "\r\nOK\r\n");
  // 10 ms below the guard time, to leave room for the clocks of two processes.
  EXPECT_GE(MsSince(escape), 290) << "the guard time after +++";
  ASSERT_TRUE(a.Write("ATH\r"));
  EXPECT_EQ(a.ReadUntil("OK\r\n", 3000), "\r\nOK\r\n");
  // The three plus signs went across as data before the guard time had run out, so the far side
  // reads them ahead of NO CARRIER.
  EXPECT_EQ(b.ReadUntil("NO CARRIER\r\n", 3000), "+++\r\nNO CARRIER\r\n");
  // An answer to this shows that the callee has left the call and takes commands again.
  ASSERT_TRUE(b.Write("AT\r"));
  EXPECT_EQ(b.ReadUntil("OK\r\n", 3000), "\r\nOK\r\n");
  EXPECT_NE(callee.Transcript().find("call offered from 49111 (data): ringing"),
            std::string::npos) << callee.Transcript();
}

// The far end's process gone mid-call, or never there: NO CARRIER at once,
// never a wait.
TEST(ModemSimProgram, ACallEndsWhenTheOtherSimulatorGoes) {
  ScratchDir net;
  SimProcess caller({"--network", net.path, "--number", "111"});
  Port a(caller.SlavePath(), 9600);
  ASSERT_TRUE(a.Write("ATE0\r"));
  a.ReadUntil("OK\r\n", 3000);
  {
    SimProcess callee({"--network", net.path, "--number", "222", "--ring-period", "100"});
    Port b(callee.SlavePath(), 9600);
    ASSERT_TRUE(b.Write("ATS0=1\r"));
    b.ReadUntil("OK\r\n", 3000);
    ASSERT_TRUE(a.Write("ATD222\r"));
    EXPECT_EQ(a.ReadUntil("CONNECT 9600\r\n", 5000), "\r\nCONNECT 9600\r\n");
  }  // the callee is stopped here
  // Leaving the block closes b first and then stops and reaps the callee, so the time runs from a
  // moment when its process is certainly gone.
  const auto gone = Clock::now();
  EXPECT_EQ(a.ReadUntil("NO CARRIER\r\n", 3000), "\r\nNO CARRIER\r\n");
  EXPECT_LT(MsSince(gone), 2000);
  // Nobody holds 222 now, so this dial covers the far end that was never there.
  ASSERT_TRUE(a.Write("ATD222\r"));
  EXPECT_EQ(a.ReadUntil("NO CARRIER\r\n", 3000), "\r\nNO CARRIER\r\n");
}

TEST(ModemSimProgram, ANumberIsHeldByOneSimulator) {
  ScratchDir net;
  SimProcess first({"--network", net.path, "--number", "222"});
  // The path appears on stdout once the first simulator is up, which settles who gets the number
  // before the second one starts.
  ASSERT_FALSE(first.SlavePath().empty());
  SimProcess second({"--network", net.path, "--number", "222"});
  // The result is not needed; the call returns when the refused simulator closes its stdout.
  second.SlavePath();
  ASSERT_TRUE(second.WaitExit(3000));
  EXPECT_EQ(second.ExitCode(), 1);
  EXPECT_NE(second.Transcript().find("number 222 is already on the network"),
            std::string::npos) << second.Transcript();
}

}  // namespace
