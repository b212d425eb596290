// The power command on Linux: posix_spawnp, so that nothing of this
// process but the three standard descriptors reaches it (the port's and
// the lock's descriptors, the cancel pipes: closefrom 3 in the child),
// whatever threads of --all are opening ports meanwhile.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "base/byte_text.h"
#include "workbench/power_command.h"

extern char** environ;

namespace velmo::workbench {

namespace {

constexpr std::size_t kTailBytes = 4096;  // of its standard error, kept
constexpr std::size_t kLineBytes = 200;   // of its last line, shown
constexpr int kExitPollMs = 20;           // how soon its exit is seen

std::uint64_t MonotonicMs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<std::uint64_t>(t.tv_sec) * 1000 + static_cast<std::uint64_t>(t.tv_nsec) / 1000000;
}

void Keep(std::string& tail, const char* data, std::size_t n) {
  tail.append(data, n);
  if (tail.size() > kTailBytes) tail.erase(0, tail.size() - kTailBytes);
}

// Whatever is in the pipe now, without waiting: a process of another
// group may hold its other end for ever.
void Drain(int fd, std::string& tail) {
  const int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  char buffer[512];
  for (std::size_t total = 0; total < 64 * kTailBytes;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    Keep(tail, buffer, static_cast<std::size_t>(n));
    total += static_cast<std::size_t>(n);
  }
}

// The last line with something on it, made safe to show and bounded.
std::string LastLine(const std::string& tail) {
  std::size_t end = tail.size();
  for (;;) {
    while (end > 0 && (tail[end - 1] == '\n' || tail[end - 1] == '\r' ||
                       tail[end - 1] == ' ' || tail[end - 1] == '\t'))
      --end;
    if (end == 0) return "";
    const std::size_t begin = tail.rfind('\n', end - 1);
    std::string line = tail.substr(begin == std::string::npos ? 0 : begin + 1,
                                   end - (begin == std::string::npos ? 0 : begin + 1));
    const std::size_t cr = line.rfind('\r');  // a progress line overwritten
    if (cr != std::string::npos) line.erase(0, cr + 1);
    const std::size_t lead = line.find_first_not_of(" \t");
    if (lead == std::string::npos) {
      end = begin == std::string::npos ? 0 : begin;
      continue;
    }
    line.erase(0, lead);
    bool cut = false;
    if (line.size() > kLineBytes) {
      line.resize(kLineBytes);
      // Not inside a UTF-8 sequence.
      while (!line.empty() && (static_cast<unsigned char>(line.back()) & 0xC0) == 0x80)
        line.pop_back();
      if (!line.empty() && (static_cast<unsigned char>(line.back()) & 0xC0) == 0xC0)
        line.pop_back();
      cut = true;
    }
    return base::EscapedText(line) + (cut ? "..." : "");
  }
}

std::string NotStarted(int error) {
  return std::string("not started (") + std::strerror(error) + ")";
}

}  // namespace

config::verify::PowerCut RunPowerCommand(const std::vector<std::string>& argv,
                                         std::uint64_t limit_ms, int cancel_fd) {
  config::verify::PowerCut cut;
  if (argv.empty()) {
    cut.failure = "no command";
    return cut;
  }
  int err[2];
  if (pipe2(err, O_CLOEXEC) != 0) {
    cut.failure = NotStarted(errno);
    return cut;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  // The signals this program blocks or takes for itself (the stop
  // signals, SIGPIPE) are the command's own again.
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  std::vector<char*> args;
  for (const std::string& word : argv) args.push_back(const_cast<char*>(word.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  close(err[1]);
  if (spawned != 0) {
    close(err[0]);
    cut.failure = NotStarted(spawned);
    return cut;
  }

  const std::uint64_t deadline = MonotonicMs() + limit_ms;
  std::string tail;
  bool eof = false, timed_out = false, cancelled = false;
  for (;;) {
    // Exited? Not reaped yet: its process group stays its own until then.
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        info.si_pid == pid)
      break;
    const std::uint64_t now = MonotonicMs();
    if (now >= deadline) {
      timed_out = true;
      break;
    }
    pollfd fds[2] = {{eof ? -1 : err[0], POLLIN, 0}, {cancel_fd, POLLIN, 0}};
    const int wait = static_cast<int>(std::min<std::uint64_t>(deadline - now, kExitPollMs));
    if (poll(fds, 2, wait) < 0 && errno != EINTR) break;
    if (cancel_fd >= 0 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
      cancelled = true;
      break;
    }
    if (!eof && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) {
      char buffer[512];
      const ssize_t n = read(err[0], buffer, sizeof buffer);
      if (n > 0)
        Keep(tail, buffer, static_cast<std::size_t>(n));
      else if (n == 0 || errno != EINTR)
        eof = true;
    }
  }
  // Its whole group: itself when it is still running, and whatever it left
  // behind in it.
  kill(-pid, SIGKILL);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  Drain(err[0], tail);
  close(err[0]);

  cut.last_line = LastLine(tail);
  if (cancelled) {
    cut.failure = "stopped, the run being ended";
  } else if (timed_out) {
    cut.failure = "killed after " + (limit_ms % 1000 == 0
                                         ? std::to_string(limit_ms / 1000) + " s"
                                         : std::to_string(limit_ms) + " ms");
  } else if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
    cut.done = true;
  } else if (WIFEXITED(status)) {
    cut.failure = "exit status " + std::to_string(WEXITSTATUS(status));
  } else if (WIFSIGNALED(status)) {
    cut.failure = "ended by signal " + std::to_string(WTERMSIG(status));
  } else {
    cut.failure = "ended";
  }
  return cut;
}

}  // namespace velmo::workbench
