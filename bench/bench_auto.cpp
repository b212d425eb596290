// velmo-bench-auto: what --port auto costs over knowing the port.
//
//   velmo-bench-auto [--runs N] [--ports N] [--cli PATH] [--sim PATH]
//
// Each run starts the console tool (velmo-modem-config) as a child process,
// as a user would, on pseudo-terminals:
//   auto     --port auto over N ports (default 16): velmo-modem-sim at
//            115200 bit/s on one of them, the others silent (a master
//            nobody answers on), so that the modem is found late in the walk
//   walk     --device on one silent port: the whole no-modem walk
//   probing  --port auto over N silent ports: nothing but probing
// and, in this process, the run's command part: a modem at 115200 found by
// the walk, then the run from AT&F on (config::ConfigureFoundModem),
// only the latter timed. It prints auto / (walk + command part), the price
// of finding the port (goal at most 1.02: one walk, every port's at once),
// and the tool's CPU time over its wall time while probing (goal at most
// 0.01). It checks that the silent ports received nothing but "AT" and that
// the modem received nothing between its answer to "AT" and AT&F, and exits
// 1 when that or a run's ending is not as it should be: the figures would
// mean nothing then.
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

#include "config/modem_config.h"
#include "modem_pty.h"
#include "serial/com_port.h"
#include "serial/port_name.h"
#include "serial/serial_ops_factory.h"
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

std::vector<std::unique_ptr<velmo::sim::CModemPty>> SilentPorts(int n) {
  std::vector<std::unique_ptr<velmo::sim::CModemPty>> ports;
  for (int i = 0; i < n; ++i) {
    ports.push_back(std::make_unique<velmo::sim::CModemPty>());
    std::string error;
    if (!ports.back()->Open(true, &error)) Die("no pseudo-terminal: " + error);
  }
  return ports;
}

// Every byte written to the silent port so far.
std::string Received(const velmo::sim::CModemPty& port) {
  const int fd = port.Master();
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  std::string bytes;
  char buf[4096];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) bytes.append(buf, n);
  return bytes;
}

// A silent port's whole walk: twelve rates, "AT" twice at each.
void ExpectOnlyTheWalk(const velmo::sim::CModemPty& port) {
  std::string walk;
  for (int i = 0; i < 24; ++i) walk += "AT\r";
  const std::string got = Received(port);
  if (got != walk)
    Die("silent port " + port.SlavePath() + " received more than the walk's \"AT\": " +
        std::to_string(got.size()) + " bytes");
}

std::string FileText(const std::string& path) {
  std::string text;
  const int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) return text;
  char buf[4096];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) text.append(buf, n);
  ::close(fd);
  return text;
}

// From the simulator's log: after the "AT" it understood (at its rate), the
// next bytes it received at all were AT&F.
void ExpectNothingBetweenTheAnswerAndAtF(const std::string& log_path) {
  const std::string log = FileText(log_path);
  const std::string answered = "] rx @115200: AT[CR]\n";
  const std::size_t at = log.find(answered);
  if (at == std::string::npos) Die("the modem never understood \"AT\":\n" + log);
  const std::size_t next = log.find("] rx @", at + answered.size());
  if (next == std::string::npos ||
      log.compare(next, 23, "] rx @115200: AT&F[CR]\n") != 0)
    Die("the modem received something between its answer and AT&F:\n" + log);
}

// The run's command part on a modem at 115200, in this process: the walk
// finds it (not timed), then the run goes on from AT&F.
double CommandPartMs(const std::string& sim) {
  CSimProcess modem;
  std::string error;
  if (!modem.Start(sim, {"--rate", "115200"}, &error)) Die(error);
  velmo::serial::PortName name;
  if (!velmo::serial::ParsePortName(modem.SlavePath(), &name, &error)) Die(error);
  std::unique_ptr<velmo::serial::PortOps> ops = velmo::serial::MakePortOps(name, {}, &error);
  if (!ops) Die(error);
  CComPort port(ops->Number(), 9600, ops->Ops());
  const velmo::config::ProbeResult probe = velmo::config::ProbeModem(port);
  if (probe.found_rate != 115200) Die("the walk did not find the modem at 115200");
  const Stopwatch sw;
  const velmo::config::RunResult result = velmo::config::ConfigureFoundModem(port, probe, 9600);
  const double ms = sw.WallMs();
  if (!result.Configured()) Die("the command part failed: " + result.message);
  return ms;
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

  Series auto_ms, command_ms, walk_ms, ratio, auto_cpu, probe_wall, probe_cpu;
  char log_path[] = "/tmp/velmo-bench-auto-sim-XXXXXX";
  const int log_fd = ::mkstemp(log_path);
  if (log_fd < 0) Die("mkstemp failed");
  ::close(log_fd);
  for (int r = 0; r < runs; ++r) {
    // auto: the modem at 115200 in the middle of the list.
    {
      CSimProcess modem;
      std::string error;
      if (!modem.Start(sim, {"--rate", "115200"}, &error, log_path)) Die(error);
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
      Expect(run, 0, "-- the modem is on " + modem.SlavePath() + ", found at 115200",
             "auto run");
      auto_ms.Add(run.wall_ms);
      auto_cpu.Add(run.cpu_ms / run.wall_ms);
      for (const auto& port : silent) ExpectOnlyTheWalk(*port);
      modem.Stop();
      ExpectNothingBetweenTheAnswerAndAtF(log_path);
    }
    // The command part, in this process.
    const double command = CommandPartMs(sim);
    command_ms.Add(command);
    // walk: one port without a modem.
    {
      auto silent = SilentPorts(1);
      const ChildRun run = RunCli(cli, {"--device", silent[0]->SlavePath()});
      Expect(run, 1, "Ошибка обмена данными с модемом!", "no-modem walk");
      walk_ms.Add(run.wall_ms);
      ratio.Add(auto_ms.v.back() / (command + run.wall_ms));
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
    std::fprintf(stderr, "run %d of %d: auto %.1f ms, command part %.1f ms, walk %.1f ms\n",
                 r + 1, runs, auto_ms.v.back(), command_ms.v.back(), walk_ms.v.back());
  }
  ::unlink(log_path);

  std::printf(
      "--port auto over %d ports, modem at 115200 on one, %d runs: wall %.1f ms mean, "
      "%.1f max\n"
      "  one no-modem walk: %.1f ms mean; the run's command part at 115200: %.1f ms mean\n"
      "  auto / (walk + command part)  %.4f mean, %.4f max   (goal <= 1.02)\n"
      "  the silent ports received only \"AT\"; the modem nothing between its answer and "
      "AT&F\n"
      "  cpu / wall, whole auto run       %.4f mean, %.4f max\n"
      "--port auto over %d silent ports (probing only): wall %.1f ms mean\n"
      "  cpu / wall while probing         %.4f mean, %.4f max   (goal <= 0.01)\n",
      port_count, runs, auto_ms.Mean(), auto_ms.Max(), walk_ms.Mean(), command_ms.Mean(),
      ratio.Mean(), ratio.Max(), auto_cpu.Mean(), auto_cpu.Max(), port_count,
      probe_wall.Mean(), probe_cpu.Mean(), probe_cpu.Max());
  return 0;
}
