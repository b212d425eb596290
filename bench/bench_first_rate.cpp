// velmo-bench-first-rate: what --first-rate saves at a bench whose modems
// leave the factory at a known rate.
//
//   velmo-bench-first-rate [--runs N] [--cli PATH] [--sim PATH]
//
// Each run starts velmo-modem-sim at 115200 bit/s (the twelfth rate of the
// walk) and the console tool as a child process on its pseudo-terminal,
// twice: `--device PATH` as it is, then `--device PATH --first-rate 115200`,
// each on a fresh simulator. It prints the mean wall time of each, the time
// saved and the ratio (goal: at least 8 s sooner). A run that does not end
// in the success box (exit status 0) stops the benchmark with status 1: the
// figures would mean nothing then.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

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
  std::fprintf(stderr, "velmo-bench-first-rate: %s\n", why.c_str());
  std::exit(1);
}

[[noreturn]] void Usage(const std::string& why) {
  std::fprintf(stderr,
               "velmo-bench-first-rate: %s\n"
               "usage: velmo-bench-first-rate [--runs N] [--cli PATH] [--sim PATH]\n",
               why.c_str());
  std::exit(2);
}

// The tool's wall time on args, from fork to reaped; every stream to
// /dev/null. Dies unless it exits 0.
double TimedRun(const std::string& cli, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(cli.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const Stopwatch sw;
  const pid_t pid = ::fork();
  if (pid < 0) Die("fork failed");
  if (pid == 0) {
    const int null_fd = ::open("/dev/null", O_RDWR);
    ::dup2(null_fd, 0);
    ::dup2(null_fd, 1);
    ::dup2(null_fd, 2);
    ::execv(cli.c_str(), argv.data());
    ::_exit(127);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
  }
  const double ms = sw.WallMs();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::string line;
    for (const std::string& a : args) line += " " + a;
    Die("the run" + line + " did not end in success");
  }
  return ms;
}

// One run on a fresh simulator at 115200, with extra arguments.
double RunAt115200(const std::string& cli, const std::string& sim,
                   const std::vector<std::string>& extra) {
  CSimProcess modem;
  std::string error;
  if (!modem.Start(sim, {"--rate", "115200"}, &error)) Die("simulator: " + error);
  std::vector<std::string> args = {"--device", modem.SlavePath()};
  args.insert(args.end(), extra.begin(), extra.end());
  return TimedRun(cli, args);
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 3;
  std::string cli = VELMO_CLI, sim = VELMO_MODEM_SIM;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 == argc) Usage("missing value after " + arg);
    const std::string value = argv[++i];
    if (arg == "--cli") {
      cli = value;
    } else if (arg == "--sim") {
      sim = value;
    } else if (arg == "--runs") {
      char* end = nullptr;
      const long n = std::strtol(value.c_str(), &end, 10);
      if (*end != '\0' || n < 1 || n > 100)
        Usage("--runs takes a number from 1 to 100, not '" + value + "'");
      runs = static_cast<int>(n);
    } else {
      Usage("unknown argument '" + arg + "'");
    }
  }
  double plain = 0, first = 0;
  for (int r = 0; r < runs; ++r) {
    plain += RunAt115200(cli, sim, {});
    first += RunAt115200(cli, sim, {"--first-rate", "115200"});
  }
  plain /= runs;
  first /= runs;
  std::printf("modem at 115200, %d runs each\n", runs);
  std::printf("  the walk's order:        %8.0f ms\n", plain);
  std::printf("  --first-rate 115200:     %8.0f ms\n", first);
  std::printf("  saved: %.1f s (goal at least 8 s); with over without: %.3f\n",
              (plain - first) / 1e3, first / plain);
  return 0;
}
