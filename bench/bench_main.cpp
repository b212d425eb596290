// velmo-bench: how close the real run on Linux comes to its fixed floor.
//
//   velmo-bench [--runs N] [--sim PATH] [success] [no-modem] [read] [workbench]
//               [verify]
//
// success   whole runs against velmo-modem-sim answering at once over a
//           pseudo-terminal: wall time over the 2050 ms of fixed pauses, and
//           CPU time over wall time
// no-modem  the walk over all twelve probe rates on a pseudo-terminal where
//           nothing answers, over 12 x 920 ms (and over that plus the measured
//           cost of twelve opens and closes)
// read      100 timed one-byte reads of 50 ms with no data: the overshoot
// workbench --all over 64 simulated modems on 64 pseudo-terminals, on the
//           engine in this process (Engine::RunAll, events that show
//           nothing): wall time over one single run's (Engine::RunTurn on
//           one of them), CPU over wall per modem, and the descriptors this
//           process holds before and after 10 rounds
// verify    --all --verify=reset over 16 simulated modems of 8 families (what
//           each keeps and how it restarts), on the engine in this process:
//           wall time over the slowest family's single run with the same
//           verification, and every verdict as the family has it
//
// Without names the first three run. Prints figures; exits 1 when a run does not
// end as it should (the figures would mean nothing).
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <cstdlib>
#include <string>
#include <vector>

#include "config/modem_config.h"
#include "config/texts.h"
#include "modem_pty.h"
#include "recording_ui.h"
#include "serial/com_port.h"
#include "serial/posix_serial_ops.h"
#include "sim_process.h"
#include "stopwatch.h"
#include "workbench/engine.h"

#ifndef VELMO_MODEM_SIM
#define VELMO_MODEM_SIM "velmo-modem-sim"
#endif

namespace {

constexpr double kSuccessFloorMs = 2050;  // fixed pauses of an answered run
constexpr double kProbeFloorMs = 920;     // pauses and time-outs per rate
constexpr int kProbeRateCount = 12;
constexpr int kReads = 100;
constexpr DWORD kReadTimeoutMs = 50;

struct Figures {
  std::vector<double> wall, cpu;
  void Add(double w, double c) { wall.push_back(w); cpu.push_back(c); }
  double Mean(const std::vector<double>& v) const {
    double sum = 0;
    for (double x : v) sum += x;
    return v.empty() ? 0 : sum / v.size();
  }
  double Max(const std::vector<double>& v) const {
    return v.empty() ? 0 : *std::max_element(v.begin(), v.end());
  }
};

[[noreturn]] void Die(const std::string& why) {
  std::fprintf(stderr, "velmo-bench: %s\n", why.c_str());
  std::exit(1);
}

// A pseudo-terminal whose master nobody reads: a port without a modem.
void OpenSilentPty(velmo::sim::CModemPty& pty) {
  std::string error;
  if (!pty.Open(true, &error)) Die("no pseudo-terminal: " + error);
}

void BenchSuccess(int runs, const std::string& sim) {
  Figures f;
  for (int i = 0; i < runs; ++i) {
    CSimProcess modem;
    std::string error;
    if (!modem.Start(sim, {}, &error)) Die(error);
    CPosixSerialOps ops;
    ops.BindPort(1, modem.SlavePath());
    velmo::test::RecordingUi ui;  // COM1 at 9600
    const Stopwatch sw;
    RunModemConfiguration(ui, ops);
    f.Add(sw.WallMs(), sw.CpuMs());
    if (ui.events.back().rfind("success: ", 0) != 0)
      Die("the answered run ended in " + ui.events.back());
  }
  std::printf(
      "success run, %d runs: wall %.1f ms mean, %.1f max; floor %.0f ms\n"
      "  wall / floor  %.4f mean, %.4f max   (goal <= 1.01)\n"
      "  cpu / wall    %.4f mean             (goal <= 0.01)\n",
      runs, f.Mean(f.wall), f.Max(f.wall), kSuccessFloorMs,
      f.Mean(f.wall) / kSuccessFloorMs, f.Max(f.wall) / kSuccessFloorMs,
      f.Mean(f.cpu) / f.Mean(f.wall));
}

// What twelve opens and closes at the probe rates cost on this pty.
double OpenCloseMs(CPosixSerialOps& ops) {
  CComPort port(1, 9600, ops);
  const Stopwatch sw;
  for (const DWORD* rate = velmo::config::kProbeRates; *rate != 0; ++rate) {
    port.m_nBaudRate = *rate;
    if (!port.Open()) Die("open of the pseudo-terminal failed: " + port.m_strError);
    port.Close();
  }
  return sw.WallMs();
}

void BenchNoModem(int runs) {
  const double floor_ms = kProbeRateCount * kProbeFloorMs;
  Figures f;
  double open_close = 0;
  for (int i = 0; i < runs; ++i) {
    velmo::sim::CModemPty pty;
    OpenSilentPty(pty);
    CPosixSerialOps ops;
    ops.BindPort(1, pty.SlavePath());
    open_close = std::max(open_close, OpenCloseMs(ops));
    velmo::test::RecordingUi ui;
    const Stopwatch sw;
    RunModemConfiguration(ui, ops);
    f.Add(sw.WallMs(), sw.CpuMs());
    if (ui.events.back() != std::string("error: ") + velmo::config::kNoModem)
      Die("the walk without a modem ended in " + ui.events.back());
  }
  std::printf(
      "no-modem walk, %d runs: wall %.1f ms mean, %.1f max\n"
      "  wall / %.0f ms (12 x 920)             %.4f mean, %.4f max\n"
      "  wall / %.1f ms (+ 12 open/close)    %.4f mean, %.4f max\n"
      "  cpu / wall                           %.4f mean\n",
      runs, f.Mean(f.wall), f.Max(f.wall), floor_ms,
      f.Mean(f.wall) / floor_ms, f.Max(f.wall) / floor_ms,
      floor_ms + open_close, f.Mean(f.wall) / (floor_ms + open_close),
      f.Max(f.wall) / (floor_ms + open_close), f.Mean(f.cpu) / f.Mean(f.wall));
}

void BenchRead() {
  velmo::sim::CModemPty pty;
  OpenSilentPty(pty);
  CPosixSerialOps ops;
  ops.BindPort(1, pty.SlavePath());
  CComPort port(1, 9600, ops);
  if (!port.Open()) Die("open of the pseudo-terminal failed: " + port.m_strError);

  Figures f;
  const Stopwatch all;
  for (int i = 0; i < kReads; ++i) {
    unsigned char byte;
    const Stopwatch sw;
    const BOOL got = port.ReadTimed(port.m_hPort, &byte, 1, port.m_ov, kReadTimeoutMs);
    const double ms = sw.WallMs();
    if (got) Die("a byte arrived on the silent pseudo-terminal");
    f.Add(ms - kReadTimeoutMs, 0);
  }
  const double wall = all.WallMs(), cpu = all.CpuMs();
  const double min_over = *std::min_element(f.wall.begin(), f.wall.end());
  std::printf(
      "timed read, %d x %u ms without data: overshoot %.3f ms mean, %.3f max, "
      "%.3f min\n"
      "  overshoot / time-out  %.4f mean, %.4f max\n"
      "  cpu / wall            %.4f\n",
      kReads, static_cast<unsigned>(kReadTimeoutMs), f.Mean(f.wall),
      f.Max(f.wall), min_over, f.Mean(f.wall) / kReadTimeoutMs,
      f.Max(f.wall) / kReadTimeoutMs, cpu / wall);
  if (min_over < 0) Die("a timed read returned before its time-out");
}


// Descriptors this process has open now.
int OpenDescriptors() {
  int n = 0;
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    while (const dirent* e = ::readdir(dir))
      if (e->d_name[0] != '.') ++n;
    ::closedir(dir);
  }
  return n - 1;  // the directory's own
}

constexpr int kBenchModems = 64;
constexpr int kBenchRounds = 10;

void BenchWorkbench(int runs, const std::string& sim) {
  using namespace velmo::workbench;
  std::vector<std::unique_ptr<CSimProcess>> modems;
  Settings all;
  for (int i = 0; i < kBenchModems; ++i) {
    modems.push_back(std::make_unique<CSimProcess>());
    std::string error;
    if (!modems.back()->Start(sim, {}, &error)) Die(error);
    velmo::serial::PortName name;
    if (!velmo::serial::ParsePortName(modems.back()->SlavePath(), &name, &error)) Die(error);
    all.devices.push_back(name);
  }
  CancelToken cancel;
  EngineEvents quiet;  // the engine's events, shown nowhere

  Figures single;
  for (int i = 0; i < runs; ++i) {
    Engine engine(Settings{}, cancel);
    Candidate one;
    one.name = all.devices[0];
    one.label = one.name.Display();
    const Stopwatch sw;
    const TurnOutcome outcome = engine.RunTurn(one, quiet);
    single.Add(sw.WallMs(), sw.CpuMs());
    if (!outcome.result.Configured()) Die("the single run failed");
  }

  Figures f;
  const int fds_before = OpenDescriptors();
  for (int round = 0; round < kBenchRounds; ++round) {
    Engine engine(all, cancel);
    const Stopwatch sw;
    const std::vector<PortRow> rows = engine.RunAll(quiet);
    f.Add(sw.WallMs(), sw.CpuMs());
    for (const PortRow& row : rows)
      if (row.verdict != PortVerdict::kConfigured) Die("--all did not configure every modem");
  }
  const int fds_after = OpenDescriptors();
  const double single_ms = single.Mean(single.wall);
  std::printf(
      "single run, %d runs: wall %.1f ms mean\n"
      "--all over %d modems, %d rounds: wall %.1f ms mean, %.1f max\n"
      "  wall / single run wall   %.4f mean, %.4f max   (goal <= 1.05)\n"
      "  cpu / wall per modem     %.5f mean            (goal <= 0.01)\n"
      "  cpu / wall, whole        %.4f mean\n"
      "  descriptors open: %d before the rounds, %d after   (%s)\n",
      runs, single_ms, kBenchModems, kBenchRounds, f.Mean(f.wall), f.Max(f.wall),
      f.Mean(f.wall) / single_ms, f.Max(f.wall) / single_ms,
      f.Mean(f.cpu) / f.Mean(f.wall) / kBenchModems, f.Mean(f.cpu) / f.Mean(f.wall),
      fds_before, fds_after, fds_after == fds_before ? "no leak" : "LEAK");
  if (fds_after != fds_before) Die("descriptors leaked");
}

// Simulated modem families and the verdict of --verify=reset on each.
struct Family {
  std::vector<std::string> args;
  velmo::config::verify::Verdict verdict;
};
const Family kFamilies[] = {
    {{}, velmo::config::verify::Verdict::kKept},
    {{"--s0-not-stored"}, velmo::config::verify::Verdict::kNotKept},
    {{"--autobaud", "--rate-stored", "never"}, velmo::config::verify::Verdict::kNotKept},
    {{"--boot", "sysstart", "--amp-v", "several"}, velmo::config::verify::Verdict::kKept},
    {{"--boot", "none", "--amp-v", "none"}, velmo::config::verify::Verdict::kKept},
    // Back at its factory rate: the whole wait, then the walk finds it.
    {{"--rate", "19200", "--rate-stored", "never"}, velmo::config::verify::Verdict::kNotKept},
    {{"--rate", "38400", "--rate-stored", "at-once"}, velmo::config::verify::Verdict::kKept},
    {{"--rate", "57600", "--atz-rate", "factory"}, velmo::config::verify::Verdict::kKept},
};
constexpr int kFamilyCount = sizeof kFamilies / sizeof kFamilies[0];
constexpr int kVerifyModems = 16;

velmo::workbench::Settings VerifySettings() {
  velmo::workbench::Settings s;
  s.verify = true;
  s.verify_method = velmo::config::verify::Method::kReset;
  return s;
}

// Fresh simulators, one per family or kVerifyModems of them in turn.
std::vector<std::unique_ptr<CSimProcess>> StartFamilies(int count, const std::string& sim,
                                                        velmo::workbench::Settings* into) {
  std::vector<std::unique_ptr<CSimProcess>> modems;
  for (int i = 0; i < count; ++i) {
    modems.push_back(std::make_unique<CSimProcess>());
    std::string error;
    if (!modems.back()->Start(sim, kFamilies[i % kFamilyCount].args, &error)) Die(error);
    velmo::serial::PortName name;
    if (!velmo::serial::ParsePortName(modems.back()->SlavePath(), &name, &error)) Die(error);
    into->devices.push_back(name);
  }
  return modems;
}

void BenchVerify(int runs, const std::string& sim) {
  using namespace velmo::workbench;
  CancelToken cancel;
  EngineEvents quiet;

  // The reference: each family alone, the same way; the slowest on average.
  std::vector<Figures> family(kFamilyCount);
  for (int r = 0; r < runs; ++r) {
    Settings one = VerifySettings();
    const auto modems = StartFamilies(kFamilyCount, sim, &one);
    for (int i = 0; i < kFamilyCount; ++i) {
      Engine engine(VerifySettings(), cancel);
      Candidate c;
      c.name = one.devices[i];
      c.label = c.name.Display();
      const Stopwatch sw;
      const TurnOutcome out = engine.RunTurn(c, quiet);
      family[i].Add(sw.WallMs(), sw.CpuMs());
      if (!out.result.Configured() || !out.verified ||
          out.verify.verdict != kFamilies[i].verdict)
        Die("a single verification ended otherwise than its family does");
    }
  }
  int slowest = 0;
  for (int i = 1; i < kFamilyCount; ++i)
    if (family[i].Mean(family[i].wall) > family[slowest].Mean(family[slowest].wall))
      slowest = i;
  const double single_ms = family[slowest].Mean(family[slowest].wall);

  Figures f;
  for (int r = 0; r < runs; ++r) {
    Settings all = VerifySettings();
    const auto modems = StartFamilies(kVerifyModems, sim, &all);
    Engine engine(all, cancel);
    const Stopwatch sw;
    const std::vector<PortRow> rows = engine.RunAll(quiet);
    f.Add(sw.WallMs(), sw.CpuMs());
    if (rows.size() != static_cast<std::size_t>(kVerifyModems)) Die("--all lost a modem");
    for (int i = 0; i < kVerifyModems; ++i)
      if (rows[i].verdict != PortVerdict::kConfigured || !rows[i].verified ||
          rows[i].profile_not_kept !=
              (kFamilies[i % kFamilyCount].verdict == velmo::config::verify::Verdict::kNotKept))
        Die("--all --verify=reset came to another verdict than the family's");
  }
  std::printf(
      "single run with --verify=reset, %d runs of each of %d families: slowest %.1f ms "
      "mean\n"
      "--all --verify=reset over %d modems, %d rounds: wall %.1f ms mean, %.1f max\n"
      "  wall / slowest single run   %.4f mean, %.4f max   (goal <= 1.05)\n"
      "  cpu / wall                  %.4f mean\n",
      runs, kFamilyCount, single_ms, kVerifyModems, runs, f.Mean(f.wall), f.Max(f.wall),
      f.Mean(f.wall) / single_ms, f.Max(f.wall) / single_ms, f.Mean(f.cpu) / f.Mean(f.wall));
}

[[noreturn]] void Usage(const char* why) {
  std::fprintf(stderr,
               "velmo-bench: %s\n"
               "usage: velmo-bench [--runs N] [--sim PATH] [success] [no-modem] "
               "[read] [workbench] [verify]\n",
               why);
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 3;
  std::string sim = VELMO_MODEM_SIM;
  std::vector<std::string> what;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--runs" || arg == "--sim") {
      if (i + 1 == argc) Usage(("missing value after " + arg).c_str());
      const std::string value = argv[++i];
      if (arg == "--sim") {
        sim = value;
        continue;
      }
      char* end = nullptr;
      const long n = std::strtol(value.c_str(), &end, 10);
      if (*end != '\0' || n < 1 || n > 1000)
        Usage(("--runs takes a number from 1 to 1000, not '" + value + "'").c_str());
      runs = static_cast<int>(n);
    } else if (arg == "success" || arg == "no-modem" || arg == "read" ||
               arg == "workbench" || arg == "verify") {
      what.push_back(arg);
    } else {
      Usage(("unknown argument '" + arg + "'").c_str());
    }
  }
  if (what.empty()) what = {"success", "no-modem", "read"};

  for (const std::string& w : what) {
    if (w == "success") BenchSuccess(runs, sim);
    if (w == "no-modem") BenchNoModem(runs);
    if (w == "read") BenchRead();
    if (w == "workbench") BenchWorkbench(runs, sim);
    if (w == "verify") BenchVerify(runs, sim);
    std::fflush(stdout);
  }
  return 0;
}
