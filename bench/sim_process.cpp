/*
 * Runs a program as a child with pipes on its stdin and stdout, and keeps the first line it prints
 * as the slave path. Start() forks, execs and waits for that line; Stop() closes the child's
 * stdin, then turns to SIGTERM and SIGKILL if it stays. They share m_pid and m_stdin, where -1
 * means there is nothing to end, so Stop() can be repeated and Start() calls it first.
 */
#include "sim_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// Reads one line from fd within timeout_ms; false on time-out or end of file.
bool ReadLine(int fd, int timeout_ms, std::string* line) {
  line->clear();
  for (;;) {
    pollfd pfd{fd, POLLIN, 0};
    const int rc = poll(&pfd, 1, timeout_ms);
    if (rc < 0 && errno == EINTR) continue;
    if (rc <= 0) return false;
    char c;
    const ssize_t n = read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    if (c == '\n') return true;
    *line += c;
  }
}

bool WaitForExit(pid_t pid, int timeout_ms) {
  for (int waited = 0; waited <= timeout_ms; waited += 10) {
    const pid_t rc = waitpid(pid, nullptr, WNOHANG);
    if (rc == pid || (rc < 0 && errno == ECHILD)) return true;
    usleep(10000);
  }
  return false;
}

}  // namespace

bool CSimProcess::Start(const std::string& program,
                        const std::vector<std::string>& args,
                        std::string* error, const std::string& log_path) {
  Stop();
  int in[2], out[2];
  // Close-on-exec keeps in[1] out of the new program, which would otherwise hold its own stdin
  // open and see no end of file. The dup2 copies below do not carry the flag.
  if (pipe2(in, O_CLOEXEC) != 0) {
    *error = std::string("pipe: ") + std::strerror(errno);
    return false;
  }
  if (pipe2(out, O_CLOEXEC) != 0) {
    *error = std::string("pipe: ") + std::strerror(errno);
    close(in[0]);
    close(in[1]);
    return false;
  }

  std::vector<std::string> argv_s = {program, "--exit-on-stdin-eof"};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These pointers refer into argv_s, so all its strings must be in place first.
  for (std::string& a : argv_s) argv.push_back(&a[0]);
  argv.push_back(nullptr);

  const pid_t pid = fork();
  if (pid < 0) {
    *error = std::string("fork: ") + std::strerror(errno);
    for (int fd : {in[0], in[1], out[0], out[1]}) close(fd);
    return false;
  }
  if (pid == 0) {
    // The log on stderr, only where it is asked for: it slows the child.
    const int null = log_path.empty()
                         ? open("/dev/null", O_WRONLY)
                         : open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(in[0], 0);
    dup2(out[1], 1);
    if (null >= 0) dup2(null, 2);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  close(in[0]);
  // With this copy closed, a child that exits early, as with 127 after a failed execv, ends
  // ReadLine by end of file instead of the 5000 ms time-out.
  close(out[1]);
  m_pid = pid;
  m_stdin = in[1];

  const bool got = ReadLine(out[0], 5000, &m_slave);
  close(out[0]);
  if (!got || m_slave.empty()) {
    *error = program + " printed no slave path (not built, or it failed)";
    Stop();
    return false;
  }
  return true;
}

void CSimProcess::Stop() {
  if (m_stdin >= 0) {
    close(m_stdin);
    m_stdin = -1;
  }
  if (m_pid > 0) {
    if (!WaitForExit(m_pid, 2000)) {
      kill(m_pid, SIGTERM);
      if (!WaitForExit(m_pid, 2000)) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
      }
    }
    m_pid = -1;
  }
  m_slave.clear();
}
