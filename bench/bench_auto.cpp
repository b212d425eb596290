// velmo-bench-auto: what --port auto costs over knowing the port.
//
//   velmo-bench-auto [--runs N] [--ports N] [--cli PATH] [--sim PATH]
//
// Each run starts the console tool (velmo-modem-config) as a child process,
// as a user would, on pseudo-terminals:
//   auto     --port auto over N ports (default 16): velmo-modem-sim on one of
//            them, the others silent (a master nobody reads)
//   direct   --device on the modem's port alone
//   walk     --device on one silent port: the whole no-modem walk
//   probing  --port auto over N silent ports: nothing but probing
// and prints auto / (direct + walk), the price of waiting for every port's
// verdict before configuring (goal at most 1.02), and the tool's CPU time
// over its wall time while probing (goal at most 0.01). Exits 1 when a run
// does not end as it should: the figures would mean nothing then.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "modem_pty.h"
#include "sim_process.h"
#include "stopwatch.h"

#ifndef VELMO_MODEM_SIM
#define VELMO_MODEM_SIM "velmo-modem-sim"
#endif
#ifndef VELMO_CLI
#define VELMO_CLI "velmo-modem-config"
#endif

namespace {

[[noreturn]] void Die(const std::string& why) {
  std::fprintf(stderr, "velmo-bench-auto: %s\n", why.c_str());
  std::exit(1);
}

[[noreturn]] void Usage(const std::string& why) {
  std::fprintf(stderr,
               "velmo-bench-auto: %s\n"
               "usage: velmo-bench-auto [--runs N] [--ports N] [--cli PATH] [--sim PATH]\n",
               why.c_str());
  std::exit(2);
}

struct ChildRun {
  int status = -1;     // exit status, or -1 when it did not exit
  double wall_ms = 0;  // from fork to reaped
  double cpu_ms = 0;   // the child's user and system time
  std::string err;     // its stderr
};

// Runs the tool with args, stdout to /dev/null, stderr kept.
ChildRun RunCli(const std::string& cli, const std::vector<std::string>& args) {
  char err_path[] = "/tmp/velmo-bench-auto-XXXXXX";
  const int err_fd = ::mkstemp(err_path);
  if (err_fd < 0) Die("mkstemp failed");
  ::unlink(err_path);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(cli.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  ChildRun run;
  const Stopwatch sw;
  const pid_t pid = ::fork();
  if (pid < 0) Die("fork failed");
  if (pid == 0) {
    const int null_fd = ::open("/dev/null", O_RDWR);
    ::dup2(null_fd, 0);
    ::dup2(null_fd, 1);
    ::dup2(err_fd, 2);
    ::execv(cli.c_str(), argv.data());
    ::_exit(127);
  }
  int status = 0;
  rusage usage{};
  while (::wait4(pid, &status, 0, &usage) < 0) {
  }
  run.wall_ms = sw.WallMs();
  run.cpu_ms = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
               (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;

  std::string text;
  char buf[4096];
  ::lseek(err_fd, 0, SEEK_SET);
  for (ssize_t n; (n = ::read(err_fd, buf, sizeof buf)) > 0;) text.append(buf, n);
  ::close(err_fd);
  run.err = text;
  return run;
}

void Expect(const ChildRun& run, int status, const std::string& needle, const char* what) {
  if (run.status != status || run.err.find(needle) == std::string::npos)
    Die(std::string(what) + " ended with status " + std::to_string(run.status) +
        " (wanted " + std::to_string(status) + " and \"" + needle + "\"):\n" + run.err);
}

std::vector<std::unique_ptr<CModemPty>> SilentPorts(int n) {
  std::vector<std::unique_ptr<CModemPty>> ports;
  for (int i = 0; i < n; ++i) {
    ports.push_back(std::make_unique<CModemPty>());
    std::string error;
    if (!ports.back()->Open(true, &error)) Die("no pseudo-terminal: " + error);
  }
  return ports;
}

struct Series {
  std::vector<double> v;
  void Add(double x) { v.push_back(x); }
  double Mean() const {
    double s = 0;
    for (double x : v) s += x;
    return v.empty() ? 0 : s / v.size();
  }
  double Max() const { return v.empty() ? 0 : *std::max_element(v.begin(), v.end()); }
};

}  // namespace

int main(int argc, char** argv) {
  int runs = 3, port_count = 16;
  std::string cli = VELMO_CLI, sim = VELMO_MODEM_SIM;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 == argc) Usage("missing value after " + arg);
    const std::string value = argv[++i];
    if (arg == "--cli") {
      cli = value;
    } else if (arg == "--sim") {
      sim = value;
    } else if (arg == "--runs" || arg == "--ports") {
      char* end = nullptr;
      const long n = std::strtol(value.c_str(), &end, 10);
      if (*end != '\0' || n < (arg == "--runs" ? 1 : 2) || n > 200)
        Usage(arg + " takes a number from " + (arg == "--runs" ? "1" : "2") +
              " to 200, not '" + value + "'");
      (arg == "--runs" ? runs : port_count) = static_cast<int>(n);
    } else {
      Usage("unknown argument '" + arg + "'");
    }
  }

  Series auto_ms, direct_ms, walk_ms, ratio, auto_cpu, probe_wall, probe_cpu;
  for (int r = 0; r < runs; ++r) {
    // auto: the modem in the middle of the list.
    {
      CSimProcess modem;
      std::string error;
      if (!modem.Start(sim, {}, &error)) Die(error);
      auto silent = SilentPorts(port_count - 1);
      std::vector<std::string> args = {"--port", "auto"};
      for (int i = 0; i < port_count; ++i) {
        args.push_back("--device");
        const int modem_at = port_count / 2;
        args.push_back(i == modem_at   ? modem.SlavePath()
                       : i < modem_at ? silent[i]->SlavePath()
                                      : silent[i - 1]->SlavePath());
      }
      const ChildRun run = RunCli(cli, args);
      Expect(run, 0, "-- the modem is on " + modem.SlavePath() + ", found at 9600", "auto run");
      auto_ms.Add(run.wall_ms);
      auto_cpu.Add(run.cpu_ms / run.wall_ms);
    }
    // direct: the same modem, its port named.
    double direct = 0;
    {
      CSimProcess modem;
      std::string error;
      if (!modem.Start(sim, {}, &error)) Die(error);
      const ChildRun run = RunCli(cli, {"--device", modem.SlavePath()});
      Expect(run, 0, "-- AT&W", "direct run");
      direct = run.wall_ms;
      direct_ms.Add(direct);
    }
    // walk: one port without a modem.
    {
      auto silent = SilentPorts(1);
      const ChildRun run = RunCli(cli, {"--device", silent[0]->SlavePath()});
      Expect(run, 1, "Ошибка обмена данными с модемом!", "no-modem walk");
      walk_ms.Add(run.wall_ms);
      ratio.Add(auto_ms.v.back() / (direct + run.wall_ms));
    }
    // probing: every port silent, so the whole run is the parallel walk.
    {
      auto silent = SilentPorts(port_count);
      std::vector<std::string> args = {"--port", "auto"};
      for (const auto& p : silent) {
        args.push_back("--device");
        args.push_back(p->SlavePath());
      }
      const ChildRun run = RunCli(cli, args);
      Expect(run, 1, "Ошибка обмена данными с модемом!", "all-silent auto run");
      probe_wall.Add(run.wall_ms);
      probe_cpu.Add(run.cpu_ms / run.wall_ms);
    }
    std::fprintf(stderr, "run %d of %d: auto %.1f ms, direct %.1f ms, walk %.1f ms\n", r + 1,
                 runs, auto_ms.v.back(), direct_ms.v.back(), walk_ms.v.back());
  }

  std::printf(
      "--port auto over %d ports, modem on one, %d runs: wall %.1f ms mean, %.1f max\n"
      "  --device on the modem's port: %.1f ms mean; one no-modem walk: %.1f ms mean\n"
      "  auto / (direct + walk)  %.4f mean, %.4f max   (goal <= 1.02)\n"
      "  cpu / wall, whole auto run       %.4f mean, %.4f max\n"
      "--port auto over %d silent ports (probing only): wall %.1f ms mean\n"
      "  cpu / wall while probing         %.4f mean, %.4f max   (goal <= 0.01)\n",
      port_count, runs, auto_ms.Mean(), auto_ms.Max(), direct_ms.Mean(), walk_ms.Mean(),
      ratio.Mean(), ratio.Max(), auto_cpu.Mean(), auto_cpu.Max(), port_count,
      probe_wall.Mean(), probe_cpu.Mean(), probe_cpu.Max());
  return 0;
}
