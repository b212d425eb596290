// The engine in process: ports are scripted lines on the virtual clock, each
// with the simulator's modem model behind it or nothing at all, and the
// engine's own clock and port presence are the test's.
#include "workbench/engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#ifndef _WIN32
#include <stdlib.h>
#include <unistd.h>
#endif

#include "scripted_modem.h"
#include "scripted_serial.h"
#include "workbench/turn_ops.h"

namespace {

using namespace velmo::workbench;
using velmo::serial::PortName;
using Ms = std::uint64_t;
constexpr Ms kForever = UINT64_MAX;

velmo::serial::PortName Name(const std::string& text) {
  velmo::serial::PortName name;
  std::string error;
  EXPECT_TRUE(velmo::serial::ParsePortName(text, &name, &error)) << text << ": " << error;
  return name;
}

// What the engine's events told, in order, and a way to wait until every
// turn that started has ended.
class Recorder : public EngineEvents {
 public:
  // Called on a turn's thread with each status; may cancel the turn.
  std::function<void(const std::string& port, const TurnStatus&, CancelToken&)> on_status;

  std::unique_ptr<TurnEvents> TurnStarted(const Candidate& c, CancelToken& cancel) override {
    std::lock_guard<std::mutex> hold(mutex_);
    ++started_;
    return std::make_unique<Turn>(*this, c.label, cancel);
  }
  void PortGone(const Candidate& c) override { Log("gone " + c.label); }
  void LookStarted(const Candidate&) override {
    std::lock_guard<std::mutex> hold(mutex_);
    ++started_;
  }
  void LookEnded(const Candidate& c, const LookReport& report) override {
    std::lock_guard<std::mutex> hold(mutex_);
    static const char* const kSeen[] = {"stays", "other modem", "silent", "modem left",
                                        "not looked", "imei unsteady"};
    if (report.seen != WatchBook::Seen::kStays)
      log_.push_back("look " + c.label + " " + kSeen[static_cast<int>(report.seen)]);
    ++looks_;
    ++ended_;
    cv_.notify_all();
  }
  int Looks() {
    std::lock_guard<std::mutex> hold(mutex_);
    return looks_;
  }
  void ProbeEnded(const PortProbe& p) override {
    Log("probed " + p.candidate.label + " " + std::to_string(p.result.found_rate));
  }

  void WaitForTurnsToEnd() {
    std::unique_lock<std::mutex> hold(mutex_);
    ASSERT_TRUE(cv_.wait_for(hold, std::chrono::seconds(30), [&] { return ended_ == started_; }))
        << "a turn did not end";
  }
  std::vector<std::string> Log() {
    std::lock_guard<std::mutex> hold(mutex_);
    return log_;
  }
  std::vector<TurnOutcome> Outcomes() {
    std::lock_guard<std::mutex> hold(mutex_);
    return outcomes_;
  }

 private:
  class Turn : public TurnEvents {
   public:
    Turn(Recorder& r, std::string port, CancelToken& cancel)
        : r_(r), port_(std::move(port)), cancel_(cancel) {}
    void StatusChanged(const TurnStatus& status) override {
      if (r_.on_status) r_.on_status(port_, status, cancel_);
    }
    void Line(LineKind kind, const std::string& text) override {
      if (kind == LineKind::kTranscript) r_.Log("transcript " + port_ + " " + text);
    }
    void TurnEnded(const TurnOutcome& outcome) override {
      std::lock_guard<std::mutex> hold(r_.mutex_);
      r_.log_.push_back("ended " + port_ + " " +
                        (outcome.known_modem ? "known " + outcome.imei
                                             : VerdictWord(outcome.row)) +
                        (outcome.repeat ? " again" : ""));
      r_.outcomes_.push_back(outcome);
      ++r_.ended_;
      r_.cv_.notify_all();
    }

   private:
    Recorder& r_;
    const std::string port_;
    CancelToken& cancel_;
  };

  void Log(const std::string& line) {
    std::lock_guard<std::mutex> hold(mutex_);
    log_.push_back(line);
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  int started_ = 0, ended_ = 0, looks_ = 0;
  std::vector<std::string> log_;
  std::vector<TurnOutcome> outcomes_;
};

// A bench of scripted ports. Each opening of a port is a fresh line (and a
// fresh modem when one is switched on at that moment): a port that comes
// back is a new device, as an adapter plugged in again is.
class Bench : public Environment {
 public:
  struct Port {
    std::string path;
    // When a modem answers behind it, in the engine's time; never: silent.
    Ms modem_from = 0;
    velmo::sim::ModemProfile profile;
    velmo::sim::ModemTraits traits;
    std::vector<std::pair<Ms, Ms>> present = {{0, kForever}};  // [from, to)
    // When given, instead of modem_from: which modem answers behind the
    // port when, by its IMEI; none at other times.
    struct Modem {
      Ms from, to;
      std::string imei;
    };
    std::vector<Modem> modems;
    // Each opening reads another IMEI, each with its right check digit, as
    // a modem whose IMEI reads differently each time.
    bool imei_changes = false;
    // When not 0, every open of the port fails with this system error.
    DWORD open_error = 0;
    // What the modem behind it reports (its SIM card above all).
    velmo::sim::ModemStatus status;
  };
  // What the lines of one port saw, told as each port's operations end.
  struct Opened {
    std::string written;
    std::size_t live_handles = 0;
  };

  explicit Bench(std::vector<Port> ports) : ports_(std::move(ports)) {}

  // --watch ends (the engine's token is cancelled) once the clock is here.
  void StopAt(Ms at, CancelToken* engine, Recorder* recorder) {
    stop_at_ = at;
    engine_ = engine;
    recorder_ = recorder;
  }
  std::vector<Opened> OpenedOf(const std::string& path) {
    std::lock_guard<std::mutex> hold(mutex_);
    return opened_[path];
  }
  std::vector<velmo::ports::SerialPortInfo> listed;

  std::vector<velmo::ports::SerialPortInfo> ListPorts(velmo::ports::PortHolders) override { return listed; }
  bool Exists(const velmo::serial::PortName& name) override {
    const Port* port = Find(name);
    if (port == nullptr) return false;
    for (const auto& span : port->present)
      if (now_ >= span.first && now_ < span.second) return true;
    return false;
  }
  std::unique_ptr<velmo::serial::PortOps> OpenPort(const velmo::serial::PortName& name,
                                           const velmo::serial::PortOpsOptions& options,
                                           std::string* error) override {
    const Port* port = Find(name);
    if (port == nullptr) {
      *error = "no such scripted port";
      return nullptr;
    }
    const BYTE number = options.number != 0 ? options.number : 1;
    if (port->open_error != 0)
      return std::make_unique<velmo::serial::PortOps>(std::make_unique<FailingOps>(port->open_error),
                                              number);
    velmo::sim::ModemStatus status = port->status;
    bool modem = now_ >= port->modem_from;
    if (!port->modems.empty()) {
      modem = false;
      for (const Port::Modem& m : port->modems)
        if (now_ >= m.from && now_ < m.to) {
          modem = true;
          status.imei = m.imei;
        }
    }
    if (port->imei_changes) {
      std::lock_guard<std::mutex> hold(mutex_);
      status.imei = velmo::sim::ChangedImei("352099001761481", ++imei_reads_[port->path]);
    }
    return std::make_unique<ScriptedPortOps>(*this, *port, number, modem, status);
  }
  Ms NowMs() override { return now_; }
  long long WallSeconds() override { return 1766000000; }
  bool Wait(int timeout_ms, int) override {
    // The turns started run on their own lines' clocks: the engine's moves
    // on once they have ended, so that each moment sees the same.
    if (recorder_) recorder_->WaitForTurnsToEnd();
    now_ += static_cast<Ms>(timeout_ms);
    if (now_ >= stop_at_ && engine_) engine_->Cancel();
    return false;
  }

 private:
  // Operations on which every open fails with the given system error.
  class FailingOps : public NoPortSerialOps {
   public:
    explicit FailingOps(DWORD error) : error_(error) {}
    DWORD LastSystemError() const override { return error_; }

   private:
    const DWORD error_;
  };

  class ScriptedPortOps : public velmo::serial::PortOps {
   public:
    ScriptedPortOps(Bench& bench, const Port& port, BYTE number, bool modem,
                    const velmo::sim::ModemStatus& status)
        : ScriptedPortOps(bench, port, number, modem, status, new CScriptedSerial) {}
    ~ScriptedPortOps() override {
      modem_.reset();
      std::lock_guard<std::mutex> hold(bench_.mutex_);
      bench_.opened_[path_].push_back({line_->Written(), line_->LiveHandles()});
    }

   private:
    // The base owns the line, and ends after this part has told of it.
    ScriptedPortOps(Bench& bench, const Port& port, BYTE number, bool modem,
                    const velmo::sim::ModemStatus& status, CScriptedSerial* line)
        : velmo::serial::PortOps(std::unique_ptr<ISerialOps>(line), number),
          bench_(bench),
          path_(port.path),
          line_(line) {
      if (modem)
        modem_ = std::make_unique<velmo::sim::CScriptedModem>(*line_, port.profile,
                                                  velmo::sim::ModemFaults{}, status,
                                                  port.traits);
    }
    Bench& bench_;
    const std::string path_;
    CScriptedSerial* line_;
    std::unique_ptr<velmo::sim::CScriptedModem> modem_;
  };

  std::map<std::string, unsigned> imei_reads_;

  const Port* Find(const velmo::serial::PortName& name) const {
    for (const Port& p : ports_)
      if (Name(p.path) == name) return &p;
    return nullptr;
  }

  std::vector<Port> ports_;
  std::mutex mutex_;
  std::map<std::string, std::vector<Opened>> opened_;
  Ms now_ = 0;
  Ms stop_at_ = kForever;
  CancelToken* engine_ = nullptr;
  Recorder* recorder_ = nullptr;
};

}  // namespace

#ifndef _WIN32
#include <poll.h>
#endif

namespace {

constexpr Ms kSilent = kForever;

#ifdef _WIN32
const char* const kPorts[] = {"COM11", "COM12", "COM13"};
#else
const char* const kPorts[] = {"/velmo-bench/ttyA", "/velmo-bench/ttyB", "/velmo-bench/ttyC"};
#endif

const char* const kImeis[] = {"490154203237518", "356938035643809", "861234567890127"};

// Bytes written that are nothing but the probe's "AT" lines.
bool OnlyAt(const std::string& written) {
  if (written.empty() || written.size() % 3 != 0) return false;
  for (std::size_t i = 0; i < written.size(); i += 3)
    if (written.compare(i, 3, "AT\r") != 0) return false;
  return true;
}

std::string TempFile(const std::string& stem) {
  return ::testing::TempDir() + stem + std::to_string(::testing::UnitTest::GetInstance()->random_seed());
}

std::vector<std::string> FileLines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(CancelToken, ATurnStopsWithTheEngineButNotWithItsSibling) {
  CancelToken engine;
  CancelToken a(&engine), b(&engine);
#ifndef _WIN32
  auto readable = [](int fd) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
  };
  ASSERT_GE(a.Fd(), 0);
  EXPECT_FALSE(readable(a.Fd()));
#endif
  a.Cancel();
  EXPECT_TRUE(a.Cancelled());
  EXPECT_FALSE(b.Cancelled());
  EXPECT_FALSE(engine.Cancelled());
#ifndef _WIN32
  EXPECT_TRUE(readable(a.Fd()));
  EXPECT_FALSE(readable(b.Fd()));
#endif
  engine.Cancel();
  EXPECT_TRUE(b.Cancelled());
#ifndef _WIN32
  EXPECT_TRUE(readable(b.Fd()));  // a wait on the turn's descriptor ends
#endif
}

#ifdef _WIN32
constexpr DWORD kOutOfFiles = 4;  // ERROR_TOO_MANY_OPEN_FILES
#else
constexpr DWORD kOutOfFiles = EMFILE;
#endif

// None, one or many answer; a port that could not be opened for want of
// descriptors may hide another modem, so with at most one answering
// elsewhere the choice is incomplete, while a port that is not there is a
// verdict of its own. No port hears more than "AT", and each that answers
// is kept open for what follows.
// Nothing but the probe's "AT" lines, and the IMEI's query after them
// where more than one port answered (to tell one modem on several ports
// from several modems).
bool OnlyAtAndImei(const std::string& written, bool imei_read) {
  const std::string query = "AT+CGSN\r";
  if (!imei_read) return OnlyAt(written);
  return written.size() > query.size() &&
         written.compare(written.size() - query.size(), query.size(), query) == 0 &&
         OnlyAt(written.substr(0, written.size() - query.size()));
}

TEST(EngineChoice, EachVerdictAndNoPortHearsMoreThanAt) {
  struct P {
    Ms modem_from;
    unsigned long rate;
    DWORD open_error;
  };
  const P silent{kSilent, 9600, 0}, at9600{0, 9600, 0}, at2400{0, 2400, 0},
      exhausted{0, 9600, kOutOfFiles}, missing{0, 9600, 2 /* no such file, on every system */};
  using V = ChoiceVerdict;
  const struct {
    std::vector<P> ports;
    std::vector<unsigned long> found;
    V verdict;
    std::size_t unprobed;
  } cases[] = {
      {{silent, silent}, {}, V::kNone, 0},
      {{silent, at9600}, {9600}, V::kOne, 0},
      {{at9600, at2400, silent}, {9600, 2400}, V::kMany, 0},
      {{at9600, exhausted}, {9600}, V::kIncomplete, 1},
      {{silent, exhausted, exhausted}, {}, V::kIncomplete, 2},
      {{at9600, at2400, exhausted}, {9600, 2400}, V::kMany, 1},
      {{at9600, missing}, {9600}, V::kOne, 0},
      {{silent, missing}, {}, V::kNone, 0},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE("case " + std::to_string(n++));
    std::vector<Bench::Port> ports;
    Settings settings;
    for (std::size_t i = 0; i < c.ports.size(); ++i) {
      Bench::Port port;
      port.path = kPorts[i];
      port.modem_from = c.ports[i].modem_from;
      port.profile.rate = c.ports[i].rate;
      port.open_error = c.ports[i].open_error;
      // Each modem its own IMEI: one IMEI on two ports would be one modem.
      port.status.imei = kImeis[i];
      ports.push_back(port);
      settings.devices.push_back(Name(port.path));
    }
    Bench bench(ports);
    CancelToken cancel;
    Engine engine(settings, cancel, bench);
    Recorder recorder;
    {
      PortChoice choice = engine.ChoosePort(recorder);
      EXPECT_FALSE(choice.cancelled);
      ASSERT_EQ(choice.probes.size(), c.ports.size());
      std::vector<unsigned long> found;
      for (const PortProbe* p : choice.found) {
        found.push_back(p->result.found_rate);
        EXPECT_NE(p->connection, nullptr) << "kept for the run that follows";
      }
      EXPECT_EQ(found, c.found);
      EXPECT_EQ(choice.verdict, c.verdict);
      EXPECT_EQ(choice.Chosen() != nullptr, c.verdict == V::kOne);
      EXPECT_EQ(choice.shortfall.count, c.unprobed);
      EXPECT_EQ(choice.shortfall.of, c.ports.size());
      if (c.unprobed != 0) {
        EXPECT_EQ(choice.shortfall.system_error, kOutOfFiles);
      }
      EXPECT_EQ(recorder.Log().size(), c.ports.size());  // each verdict told once
    }
    for (const Bench::Port& port : ports) {
      const std::vector<Bench::Opened> opened = bench.OpenedOf(port.path);
      if (port.open_error != 0) {
        EXPECT_TRUE(opened.empty()) << port.path;
        continue;
      }
      ASSERT_EQ(opened.size(), 1u) << port.path;
      const bool imei_read = c.found.size() > 1 && port.modem_from != kSilent;
      EXPECT_TRUE(OnlyAtAndImei(opened[0].written, imei_read))
          << port.path << ": " << opened[0].written;
      EXPECT_EQ(opened[0].live_handles, 0u) << port.path;
    }
  }
}

// The one port that answers goes on from AT&F on the connection its walk
// found the modem on, at the rate found: the walk is not made again, and
// with a transcript the walk's lines come first.
TEST(EngineAuto, TheOnePortThatAnswersGoesOnFromItsWalk) {
  Bench::Port silent, modem;
  silent.path = kPorts[0];
  silent.modem_from = kSilent;
  modem.path = kPorts[1];
  modem.profile.rate = 4800;  // the fourth rate: 9600, 19200 and 2400 twice each, then once
  Bench bench({silent, modem});
  Settings settings;
  settings.devices = {Name(silent.path), Name(modem.path)};
  settings.transcript = true;
  CancelToken cancel;
  Engine engine(settings, cancel, bench);
  Recorder recorder;
  PortChoice choice = engine.ChoosePort(recorder);
  ASSERT_EQ(choice.found.size(), 1u);
  EXPECT_TRUE(bench.OpenedOf(modem.path).empty()) << "the found port is kept open";
  const TurnOutcome outcome = engine.RunFound(*choice.found[0], recorder);
  EXPECT_EQ(outcome.result.outcome, velmo::config::Outcome::kConfigured) << outcome.result.message;
  EXPECT_EQ(outcome.row.found_rate, 4800u);
  EXPECT_EQ(choice.found[0]->connection, nullptr) << "let go with the run";

  // One set of operations, and so one lock, from the probe to the run's
  // end; one walk, then the commands.
  const std::vector<Bench::Opened> opened = bench.OpenedOf(modem.path);
  ASSERT_EQ(opened.size(), 1u);
  const std::size_t at_f = opened[0].written.find("AT&F\r");
  ASSERT_EQ(at_f, 7 * 3u) << opened[0].written;
  EXPECT_TRUE(OnlyAt(opened[0].written.substr(0, at_f)));
  EXPECT_NE(opened[0].written.find("AT&W\r"), std::string::npos);
  EXPECT_EQ(opened[0].live_handles, 0u);
  ASSERT_EQ(outcome.result.steps.size(), 7u + 8u);
  EXPECT_EQ(outcome.result.steps[6].command, "AT");
  EXPECT_TRUE(outcome.result.steps[6].ok);
  EXPECT_EQ(outcome.result.steps[7].command, "AT&F");

  std::vector<std::string> sent;
  for (const std::string& line : recorder.Log()) {
    const std::size_t arrow = line.find("] > ");
    if (line.rfind("transcript " + modem.path + " ", 0) == 0 && arrow != std::string::npos)
      sent.push_back(line.substr(arrow + 4));
  }
  ASSERT_GE(sent.size(), 8u);
  EXPECT_EQ(std::vector<std::string>(sent.begin(), sent.begin() + 7),
            std::vector<std::string>(7, "AT[CR]"));
  EXPECT_EQ(sent[7], "AT&F[CR]");
  for (const std::string& line : recorder.Log())
    EXPECT_EQ(line.find("transcript " + silent.path), std::string::npos)
        << "the silent port's walk is not shown: " << line;
}

#ifndef _WIN32
TEST(EngineAuto, ADeviceNamedTwiceIsOneCandidate) {
  // A device and a link to it, as /dev/ttyUSB0 and its /dev/serial/by-id name.
  char dir[] = "/tmp/velmo-engine-XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  const std::string device = std::string(dir) + "/ttyUSB0";
  const std::string link = std::string(dir) + "/usb-FTDI_FT232R-if00-port0";
  { std::ofstream touch(device); }
  ASSERT_EQ(::symlink("ttyUSB0", link.c_str()), 0);

  Bench::Port port;
  port.path = device;
  Bench bench({port});
  Settings settings;
  settings.devices = {Name(device), Name(link), Name(device)};
  CancelToken cancel;
  Engine engine(settings, cancel, bench);
  Recorder recorder;
  {
    const PortChoice choice = engine.ChoosePort(recorder);
    ASSERT_EQ(choice.probes.size(), 1u);
    EXPECT_EQ(choice.found.size(), 1u);  // not a second walk that finds it locked
    EXPECT_EQ(choice.probes[0].candidate.label, device);
  }
  EXPECT_EQ(bench.OpenedOf(device).size(), 1u);
  ::unlink(link.c_str());
  ::unlink(device.c_str());
  ::rmdir(dir);
}
#endif

TEST(EngineCandidates, APortNumberNarrowsTheListedPortsToThatPort) {
#ifdef _WIN32
  const char* usb = "COM7";
  const char* second = "COM2";
  const char* fourth = "COM4";
#else
  const char* usb = "/dev/ttyUSB0";
  const char* second = "/dev/ttyS1";
  const char* fourth = "/dev/ttyS3";
#endif
  Bench bench({});
  bench.listed.resize(3);
  bench.listed[0].name = usb;
  bench.listed[1].name = second;
  bench.listed[2].name = fourth;
  bench.listed[2].busy = true;
  const struct {
    int port_number;
    std::vector<std::string> candidates;
    std::vector<std::string> left_out;
  } cases[] = {
      {0, {usb, second}, {fourth}},
      {2, {second}, {}},
      {4, {}, {fourth}},  // that port, busy: left out, no other instead
      {3, {}, {}},
  };
  for (const auto& c : cases) {
    struct Told : EngineEvents {
      std::vector<std::string> left_out;
      void LeftOut(const velmo::ports::SerialPortInfo& port) override { left_out.push_back(port.name); }
    } told;
    Settings settings;
    settings.port_number = c.port_number;
    CancelToken cancel;
    Engine engine(settings, cancel, bench);
    std::vector<std::string> labels;
    for (const Candidate& candidate : engine.Candidates(told)) labels.push_back(candidate.label);
    EXPECT_EQ(labels, c.candidates) << c.port_number;
    EXPECT_EQ(told.left_out, c.left_out) << c.port_number;
  }
}

TEST(EngineAll, OneTurnCancelledWhileTheOthersFinish) {
  std::vector<Bench::Port> ports(3);
  Settings settings;
  for (int i = 0; i < 3; ++i) {
    ports[i].path = kPorts[i];
    settings.devices.push_back(Name(kPorts[i]));
  }
  ports[2].profile.rate = 2400;
  settings.report_path = TempFile("velmo-engine-cancel.jsonl");
  std::remove(settings.report_path.c_str());
  Bench bench(ports);
  CancelToken cancel;
  Engine engine(settings, cancel, bench);
  std::string error;
  ASSERT_TRUE(engine.OpenReport(&error)) << error;
  Recorder recorder;
  recorder.on_status = [&](const std::string& port, const TurnStatus& status,
                           CancelToken& turn) {
    if (port == kPorts[1] && status.step == "AT&F") turn.Cancel();
  };
  const std::vector<PortRow> rows = engine.RunAll(recorder);

  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].verdict, PortVerdict::kConfigured);
  EXPECT_EQ(rows[1].verdict, PortVerdict::kInterrupted);
  EXPECT_EQ(rows[1].message, "interrupted during AT&F");
  EXPECT_EQ(rows[2].verdict, PortVerdict::kConfigured);
  EXPECT_EQ(rows[2].found_rate, 2400u);
  EXPECT_FALSE(cancel.Cancelled());
  // The cancelled run sent nothing after the step it was at, and closed
  // its port.
  const std::vector<Bench::Opened> cut = bench.OpenedOf(kPorts[1]);
  ASSERT_EQ(cut.size(), 1u);
  const std::string& written = cut[0].written;
  EXPECT_EQ(written.substr(written.size() - 5), "AT&F\r");
  EXPECT_EQ(cut[0].live_handles, 0u);
  // Records of the two that finished, none of the one cut short.
  const std::vector<std::string> records = FileLines(settings.report_path);
  ASSERT_EQ(records.size(), 2u);
  std::set<std::string> devices;
  for (const std::string& r : records)
    for (const char* p : kPorts)
      if (r.find("\"device\":\"" + std::string(p) + "\"") != std::string::npos) devices.insert(p);
  EXPECT_EQ(devices, (std::set<std::string>{kPorts[0], kPorts[2]}));
  std::remove(settings.report_path.c_str());
}

TEST(EngineWatch, PortsAppearLeaveAndComeBackAndAModemIsSwitchedOnLater) {
  // A: there all along. B: comes at 3 s, leaves at 10 s, is back at 20 s.
  // C: an adapter there all along whose modem is switched on at 15 s.
  std::vector<Bench::Port> ports(3);
  Settings settings;
  for (int i = 0; i < 3; ++i) {
    ports[i].path = kPorts[i];
    settings.devices.push_back(Name(kPorts[i]));
  }
  ports[1].present = {{3000, 10000}, {20000, kForever}};
  ports[2].modem_from = 15000;
  Bench bench(ports);
  CancelToken cancel;
  Recorder recorder;
  bench.StopAt(30000, &cancel, &recorder);
  Engine engine(settings, cancel, bench);
  const std::vector<PortRow> found = engine.RunWatch(recorder);

  const std::string a = kPorts[0], b = kPorts[1], c = kPorts[2];
  std::vector<std::string> of_c, of_b;
  for (const std::string& line : recorder.Log()) {
    if (line.find(c) != std::string::npos) of_c.push_back(line);
    if (line.find(b) != std::string::npos) of_b.push_back(line);
  }
  EXPECT_EQ(of_b, (std::vector<std::string>{"ended " + b + " configured", "gone " + b,
                                            "ended " + b + " configured"}));
  // Walked again 5 s after each walk that found nothing, until it answers.
  EXPECT_EQ(of_c, (std::vector<std::string>{"ended " + c + " no modem",
                                            "ended " + c + " no modem again",
                                            "ended " + c + " no modem again",
                                            "ended " + c + " configured again"}));
  std::vector<std::string> rows;
  for (const PortRow& row : found) rows.push_back(row.port + " " + VerdictWord(row));
  EXPECT_EQ(rows, (std::vector<std::string>{a + " configured", b + " configured",
                                            c + " configured", b + " configured"}));
  // Configured once while it stays; then only looked at, with "AT" alone.
  const std::vector<Bench::Opened> of_a = bench.OpenedOf(a);
  ASSERT_GE(of_a.size(), 2u);
  EXPECT_NE(of_a[0].written.find("AT&W\r"), std::string::npos);
  for (std::size_t i = 1; i < of_a.size(); ++i) EXPECT_TRUE(OnlyAt(of_a[i].written)) << i;
}

// The rows' ports and verdicts, in the order the runs ended.
std::vector<std::string> RowWords(const std::vector<PortRow>& rows) {
  std::vector<std::string> words;
  for (const PortRow& row : rows) words.push_back(row.port + " " + VerdictWord(row));
  return words;
}

// The lines of the log that name the port.
std::vector<std::string> LogOf(Recorder& recorder, const std::string& port) {
  std::vector<std::string> lines;
  for (const std::string& line : recorder.Log())
    if (line.find(port + " ") != std::string::npos || line == "gone " + port)
      lines.push_back(line);
  return lines;
}

std::size_t Stores(const std::vector<Bench::Opened>& opened) {
  std::size_t n = 0;
  for (const Bench::Opened& o : opened) n += o.written.find("AT&W\r") != std::string::npos;
  return n;
}

TEST(EngineWatch, AModemSwappedBehindAPortThatStaysIsANewModemAFlickerIsNot) {
  // A: its modem is switched off at 20 s; another answers there from 26 s.
  // B: a modem that stays. C: its port flickers (away 500 ms) after its run.
  // D: a cable that makes and breaks contact every 100 ms until 20 s.
  std::vector<Bench::Port> ports(4);
  Settings settings;
  const std::string a = kPorts[0], b = kPorts[1], c = kPorts[2];
#ifdef _WIN32
  const std::string d = "COM14";
#else
  const std::string d = "/velmo-bench/ttyD";
#endif
  const std::string paths[] = {a, b, c, d};
  for (int i = 0; i < 4; ++i) {
    ports[i].path = paths[i];
    settings.devices.push_back(Name(paths[i]));
  }
  ports[0].modems = {{0, 20000, "490154203237518"}, {26000, kForever, "356938035643809"}};
  ports[2].present = {{0, 12000}, {12500, kForever}};
  ports[3].present.clear();
  for (Ms t = 0; t < 20000; t += 200) ports[3].present.push_back({t, t + 100});
  ports[3].present.push_back({20000, kForever});
  Bench bench(ports);
  CancelToken cancel;
  Recorder recorder;
  bench.StopAt(60000, &cancel, &recorder);
  Engine engine(settings, cancel, bench);
  const std::vector<PortRow> found = engine.RunWatch(recorder);

  // The first runs end together, in any order; the new modem's last.
  std::vector<std::string> rows = RowWords(found);
  ASSERT_EQ(rows.size(), 5u);
  std::sort(rows.begin(), rows.begin() + 3);
  EXPECT_EQ(rows, (std::vector<std::string>{a + " configured", b + " configured",
                                            c + " configured", d + " configured",
                                            a + " configured"}));
  // A: looked at every kRelookMs while silent, for the settling time; then
  // walked until the next modem answers, and that one configured; told once
  // that nothing answers meanwhile.
  EXPECT_EQ(LogOf(recorder, a),
            (std::vector<std::string>{"ended " + a + " configured", "look " + a + " silent",
                                      "look " + a + " silent", "look " + a + " silent",
                                      "look " + a + " silent",
                                      "look " + a + " modem left", "ended " + a + " no modem",
                                      "ended " + a + " configured again"}));
  EXPECT_EQ(Stores(bench.OpenedOf(a)), 2u);
  // B and C: configured once; every later opening a look with "AT" alone.
  for (const std::string& port : {b, c}) {
    const std::vector<Bench::Opened> opened = bench.OpenedOf(port);
    EXPECT_EQ(Stores(opened), 1u) << port;
    ASSERT_GE(opened.size(), 5u) << port;
    for (std::size_t i = 1; i < opened.size(); ++i)
      EXPECT_TRUE(OnlyAt(opened[i].written)) << port << " " << i << ": " << opened[i].written;
    for (const Bench::Opened& o : opened) EXPECT_EQ(o.live_handles, 0u) << port;
  }
  EXPECT_EQ(LogOf(recorder, c), std::vector<std::string>{"ended " + c + " configured"});
  // D: no turn while it flapped, one once it stayed.
  EXPECT_EQ(Stores(bench.OpenedOf(d)), 1u);
  EXPECT_EQ(LogOf(recorder, d), std::vector<std::string>{"ended " + d + " configured"});
  EXPECT_GT(recorder.Looks(), 20);
}

TEST(EngineWatch, WithTheCheckAnotherImeiIsANewModemAndAKnownOneIsNotWrittenAgain) {
  // A: a link re-pointed at 20 s from one modem to another, with no
  // silence between. B: appears at 40 s with the modem first seen on A.
  std::vector<Bench::Port> ports(2);
  Settings settings;
  settings.check = true;
  const std::string a = kPorts[0], b = kPorts[1];
  const std::string first = "490154203237518", second = "356938035643809";
  ports[0].path = a;
  ports[0].modems = {{0, 20000, first}, {20000, kForever, second}};
  ports[1].path = b;
  ports[1].present = {{40000, kForever}};
  ports[1].modems = {{0, kForever, first}};
  for (const Bench::Port& p : ports) settings.devices.push_back(Name(p.path));
  Bench bench(ports);
  CancelToken cancel;
  Recorder recorder;
  bench.StopAt(60000, &cancel, &recorder);
  Engine engine(settings, cancel, bench);
  const std::vector<PortRow> found = engine.RunWatch(recorder);

  EXPECT_EQ(RowWords(found),
            (std::vector<std::string>{a + " configured", a + " configured"}));
  EXPECT_EQ(LogOf(recorder, a),
            (std::vector<std::string>{"ended " + a + " configured", "look " + a + " other modem",
                                      "ended " + a + " configured"}));
  EXPECT_EQ(LogOf(recorder, b), std::vector<std::string>{"ended " + b + " known " + first});
  std::vector<std::string> imeis;
  for (const TurnOutcome& o : recorder.Outcomes()) imeis.push_back(o.imei);
  EXPECT_EQ(imeis, (std::vector<std::string>{first, second, first}));
  // Read before anything is written (the run goes on from that walk), and
  // read again by each look; the known modem heard nothing that changes a
  // setting.
  const std::vector<Bench::Opened> of_a = bench.OpenedOf(a);
  EXPECT_EQ(of_a[0].written.rfind("AT\rAT+CGSN\rAT&F\r", 0), 0u) << of_a[0].written;
  EXPECT_EQ(Stores(of_a), 2u);
  EXPECT_EQ(of_a[1].written, "AT\rAT+CGSN\r");
  for (const Bench::Opened& o : bench.OpenedOf(b)) {
    EXPECT_EQ(o.written.find("AT&"), std::string::npos) << o.written;
    EXPECT_EQ(o.written.find("ATE"), std::string::npos) << o.written;
  }
}

TEST(EngineWatch, WithTheCheckAModemIsOneModemWhateverItsImeiReads) {
  // A: a modem whose IMEI reads differently each time, for five minutes.
  // B and C: two ports of one modem (one IMEI), there at once. D and E: two
  // cheap modems with the placeholder IMEI. F: a modem whose IMEI fails its
  // check digit.
  std::vector<Bench::Port> ports(6);
  Settings settings;
  settings.check = true;
  const std::string paths[] = {kPorts[0], kPorts[1], kPorts[2],
#ifdef _WIN32
                               "COM14", "COM15", "COM16"};
#else
                               "/velmo-bench/ttyD", "/velmo-bench/ttyE", "/velmo-bench/ttyF"};
#endif
  const char* const imeis[] = {"", "490154203237518", "490154203237518", "000000000000000",
                               "000000000000000", "490154203237519"};
  for (int i = 0; i < 6; ++i) {
    ports[i].path = paths[i];
    if (i == 0)
      ports[i].imei_changes = true;
    else
      ports[i].modems = {{0, kForever, imeis[i]}};
    settings.devices.push_back(Name(paths[i]));
  }
  Bench bench(ports);
  CancelToken cancel;
  Recorder recorder;
  bench.StopAt(5 * 60000, &cancel, &recorder);
  Engine engine(settings, cancel, bench);
  const std::vector<PortRow> found = engine.RunWatch(recorder);

  // A: written once; then told once that its IMEI is unsteady, and only
  // looked at with "AT" from then on.
  const std::string& a = paths[0];
  const std::vector<Bench::Opened> of_a = bench.OpenedOf(a);
  EXPECT_EQ(Stores(of_a), 1u);
  EXPECT_EQ(LogOf(recorder, a), (std::vector<std::string>{"ended " + a + " configured",
                                                          "look " + a + " imei unsteady"}));
  ASSERT_GT(of_a.size(), 40u);
  EXPECT_TRUE(OnlyAt(of_a.back().written)) << of_a.back().written;
  // B and C: one of them written, the other left as it is.
  std::vector<std::string> b_and_c = LogOf(recorder, paths[1]);
  for (const std::string& line : LogOf(recorder, paths[2])) b_and_c.push_back(line);
  std::sort(b_and_c.begin(), b_and_c.end());
  const std::string first = std::min(paths[1], paths[2]), second = std::max(paths[1], paths[2]);
  EXPECT_TRUE(b_and_c == (std::vector<std::string>{"ended " + first + " configured",
                                                   "ended " + second + " known " + imeis[1]}) ||
              b_and_c == (std::vector<std::string>{"ended " + first + " known " + imeis[1],
                                                   "ended " + second + " configured"}))
      << ::testing::PrintToString(b_and_c);
  EXPECT_EQ(Stores(bench.OpenedOf(paths[1])) + Stores(bench.OpenedOf(paths[2])), 1u);
  // D, E and F: no identity to share, each written once.
  for (int i = 3; i < 6; ++i) {
    EXPECT_EQ(Stores(bench.OpenedOf(paths[i])), 1u) << paths[i];
    EXPECT_EQ(LogOf(recorder, paths[i]),
              std::vector<std::string>{"ended " + paths[i] + " configured"});
  }
  std::vector<std::string> rows = RowWords(found);
  std::sort(rows.begin(), rows.end());
  EXPECT_EQ(rows.size(), 5u) << ::testing::PrintToString(rows);
}

TEST(EngineVerify, EachVerdictInItsRowAndRecordAndACancelDuringTheRestartWait) {
  const char* const ports4[] = {kPorts[0], kPorts[1], kPorts[2],
#ifdef _WIN32
                                "COM14"};
#else
                                "/velmo-bench/ttyD"};
#endif
  std::vector<Bench::Port> ports(4);
  Settings settings;
  for (int i = 0; i < 4; ++i) {
    ports[i].path = ports4[i];
    settings.devices.push_back(Name(ports4[i]));
  }
  ports[1].traits.s0_stored = false;
  ports[2].profile.rate = 19200;
  ports[2].traits.rate_store = velmo::sim::ModemTraits::RateStore::kNever;
  settings.verify = true;
  settings.verify_method = velmo::config::verify::Method::kReset;
  settings.report_path = TempFile("velmo-engine-verify.jsonl");
  std::remove(settings.report_path.c_str());
  Bench bench(ports);
  CancelToken cancel;
  Engine engine(settings, cancel, bench);
  std::string error;
  ASSERT_TRUE(engine.OpenReport(&error)) << error;
  Recorder recorder;
  recorder.on_status = [&](const std::string& port, const TurnStatus& status,
                           CancelToken& turn) {
    if (port == ports4[3] && status.step == "AT+CFUN=1,1") turn.Cancel();
  };
  const std::vector<PortRow> rows = engine.RunAll(recorder);

  ASSERT_EQ(rows.size(), 4u);
  const char* const expected[] = {"kept", "not kept: S0", "not kept: line rate"};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(rows[i].verdict, PortVerdict::kConfigured) << i;
    EXPECT_TRUE(rows[i].verified) << i;
    EXPECT_EQ(rows[i].verify, expected[i]) << i;
    EXPECT_EQ(rows[i].profile_not_kept, i != 0) << i;
  }
  EXPECT_EQ(TallyText(rows), "3 configured, 0 failed, 2 not kept, 1 interrupted");
  // Cut short in the wait: at once, not after it; nothing sent after the
  // restart, the port closed, no verdict and no record.
  EXPECT_EQ(rows[3].verdict, PortVerdict::kInterrupted);
  EXPECT_EQ(rows[3].message, "interrupted during AT+CFUN=1,1");
  EXPECT_FALSE(rows[3].verified);
  const std::vector<Bench::Opened> cut = bench.OpenedOf(ports4[3]);
  ASSERT_EQ(cut.size(), 1u);
  const std::string tail = "AT+CFUN=1,1\r";
  EXPECT_EQ(cut[0].written.substr(cut[0].written.size() - tail.size()), tail);
  EXPECT_EQ(cut[0].live_handles, 0u);

  const std::vector<std::string> records = FileLines(settings.report_path);
  ASSERT_EQ(records.size(), 3u);
  for (const std::string& r : records) {
    const bool first = r.find(std::string("\"device\":\"") + ports4[0]) != std::string::npos;
    EXPECT_NE(r.find(first ? "\"verdict\":\"kept\"" : "\"verdict\":\"not kept\""),
              std::string::npos) << r;
    EXPECT_NE(r.find("\"verify\":{"), std::string::npos) << r;
  }
  std::remove(settings.report_path.c_str());
}

// Each card state with and without a PIN source, in rows and records, on
// four ports at once; no PIN digits in anything the engine tells or writes.
TEST(EngineCard, EachCardStateWithAndWithoutAPinSource) {
  using Sim = velmo::sim::ModemStatus::Sim;
  const char* const paths[] = {kPorts[0], kPorts[1], kPorts[2],
#ifdef _WIN32
                               "COM14"};
#else
                               "/velmo-bench/ttyD"};
#endif
  const Sim sims[] = {Sim::kReady, Sim::kPin, Sim::kPin, Sim::kPuk};
  const std::string batch =
      "89490200001122334450 7391\n89490200001122334451 6148\n"
      "89490200001122334452 4963\n89490200001122334453 5027\n";  // the third is wrong
  for (const bool with_pins : {false, true}) {
    SCOPED_TRACE(with_pins ? "with a PIN source" : "without");
    std::vector<Bench::Port> ports(4);
    Settings settings;
    for (int i = 0; i < 4; ++i) {
      ports[i].path = paths[i];
      ports[i].status.sim = sims[i];
      ports[i].status.iccid = "8949020000112233445" + std::to_string(i);
      ports[i].status.pin = i == 2 ? "8352" : i == 1 ? "6148" : "7391";
      // Four modems: each its own IMEI, or the check would take them for one.
      ports[i].status.imei = i < 3 ? kImeis[i] : "356938035643817";
      settings.devices.push_back(Name(paths[i]));
    }
    if (with_pins) {
      auto pins = std::make_shared<velmo::config::sim::PinSource>();
      std::string error;
      ASSERT_TRUE(velmo::config::sim::PinSource::Parse(batch.data(), batch.size(), pins.get(),
                                                       &error));
      settings.pins = pins;
      settings.disable_pin = true;
      settings.check = true;
    }
    settings.transcript = true;
    settings.report_path = TempFile("velmo-engine-card.jsonl");
    std::remove(settings.report_path.c_str());
    Bench bench(ports);
    CancelToken cancel;
    Engine engine(settings, cancel, bench);
    std::string error;
    ASSERT_TRUE(engine.OpenReport(&error)) << error;
    Recorder recorder;
    const std::vector<PortRow> rows = engine.RunAll(recorder);
    ASSERT_EQ(rows.size(), 4u);

    if (!with_pins) {
      // As ever: the card is not looked at, the run goes on as it would.
      for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(rows[i].verdict, PortVerdict::kConfigured) << i;
        EXPECT_FALSE(rows[i].card) << i;
        for (const Bench::Opened& o : bench.OpenedOf(paths[i])) {
          EXPECT_EQ(o.written.find("CPIN"), std::string::npos) << i;
          EXPECT_EQ(o.written.find("CCID"), std::string::npos) << i;
        }
      }
      for (const std::string& r : FileLines(settings.report_path))
        EXPECT_EQ(r.find("\"sim\":{"), std::string::npos) << r;
      std::remove(settings.report_path.c_str());
      continue;
    }
    const PortVerdict verdicts[] = {PortVerdict::kConfigured, PortVerdict::kConfigured,
                                    PortVerdict::kFailed, PortVerdict::kFailed};
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(rows[i].verdict, verdicts[i]) << i;
      EXPECT_TRUE(rows[i].card) << i;
      EXPECT_EQ(rows[i].iccid, "8949020000112233445" + std::to_string(i)) << i;
    }
    EXPECT_EQ(rows[2].message, "the PIN was refused by the SIM card 89490200001122334452 "
                               "(2 attempts left); it is not sent again in this run");
    EXPECT_NE(rows[3].message.find("wants its PUK"), std::string::npos);
    EXPECT_EQ(rows[0].check, "ready");
    const std::string summary = FormatSummary(rows);
    EXPECT_EQ(summary.substr(0, summary.find('\n')).find("IMEI"), summary.find("IMEI"));
    EXPECT_NE(summary.find("89490200001122334451"), std::string::npos) << summary;
    const std::vector<std::string> records = FileLines(settings.report_path);
    ASSERT_EQ(records.size(), 4u);
    std::string everything;
    for (const std::string& r : records) everything += r;
    for (const std::string& l : recorder.Log()) everything += l;  // the transcript too
    for (const PortRow& row : rows) everything += row.message;
    EXPECT_NE(everything.find("AT+CPIN=\"****\""), std::string::npos);
    for (const char* pin : {"7391", "6148", "4963", "5027"})
      EXPECT_EQ(everything.find(pin), std::string::npos) << pin;
    for (const std::string& r : records) {
      const bool pin_card = r.find("89490200001122334451") != std::string::npos;
      if (pin_card) {
        EXPECT_NE(r.find("\"state_before\":\"SIM PIN\""), std::string::npos) << r;
        EXPECT_NE(r.find("\"pin_entered\":true"), std::string::npos) << r;
        EXPECT_NE(r.find("\"pin_request\":\"off\""), std::string::npos) << r;
        EXPECT_NE(r.find("\"access\":\"GSM\""), std::string::npos) << r;
      }
    }
    std::remove(settings.report_path.c_str());
  }
}

TEST(EngineReport, AFailedOpenIsRecordedWithWhatItMeans) {
#ifdef _WIN32
  const std::string missing = "COM201";
#else
  const std::string missing = "/nonexistent/velmo/ttyUSB9";
#endif
  Settings settings;
  settings.report_path = TempFile("velmo-engine-open.jsonl");
  std::remove(settings.report_path.c_str());
  CancelToken cancel;
  Engine engine(settings, cancel);  // the real system: the open really fails
  std::string error;
  ASSERT_TRUE(engine.OpenReport(&error)) << error;
  Candidate candidate;
  candidate.name = Name(missing);
  candidate.label = missing;
  Recorder recorder;
  const TurnOutcome outcome = engine.RunTurn(candidate, recorder);
  EXPECT_EQ(outcome.result.failure, velmo::config::Failure::kOpen);
  EXPECT_EQ(outcome.result.open_failure, velmo::serial::OpenFailureCategory::kNotFound);
  const std::vector<std::string> records = FileLines(settings.report_path);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_NE(records[0].find("\"open_failure\":\"not_found\""), std::string::npos) << records[0];
  std::remove(settings.report_path.c_str());
}

TEST(EngineReport, ANetworkPortSaysWhyItFailedInItsOwnWords) {
  // Port 1 on 127.0.0.1: nothing listens there without root.
  const std::string url = "rfc2217://127.0.0.1:1?timeout=1";
  Settings settings;
  settings.report_path = TempFile("velmo-engine-network.jsonl");
  std::remove(settings.report_path.c_str());
  CancelToken cancel;
  Engine engine(settings, cancel);
  std::string error;
  ASSERT_TRUE(engine.OpenReport(&error)) << error;
  Candidate candidate;
  candidate.name = Name(url);
  candidate.label = url;
  Recorder recorder;
  const TurnOutcome outcome = engine.RunTurn(candidate, recorder);
  EXPECT_EQ(outcome.result.failure, velmo::config::Failure::kOpen);
  // The category is the port's own, not one read into a socket's errno.
  EXPECT_EQ(outcome.result.open_failure, velmo::serial::OpenFailureCategory::kNotFound);
  EXPECT_EQ(outcome.cause.rfind(url + ": nothing accepts connections on 127.0.0.1:1", 0), 0u)
      << outcome.cause;
  const std::vector<std::string> records = FileLines(settings.report_path);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_NE(records[0].find("\"device\":\"" + url + "\""), std::string::npos) << records[0];
  EXPECT_NE(records[0].find("\"open_failure\":\"not_found\""), std::string::npos) << records[0];
  std::remove(settings.report_path.c_str());
}

// The look before a port is opened: the bench says per port what it finds.
class LookingBench : public Bench {
 public:
  using Bench::Bench;
  std::map<std::string, std::function<velmo::ports::PreRunCheck()>> looks;  // by path
  velmo::ports::PreRunCheck BeforeOpening(const velmo::serial::PortName& name, bool force, int) override {
    forced = force;
    for (const auto& look : looks)
      if (Name(look.first) == name) return look.second();
    return {};
  }
  bool forced = false;
};

// Keeps ModemManager off a port in the test's eyes: tells when it ends.
class FakeHold : public velmo::ports::ModemManagerHold {
 public:
  explicit FakeHold(std::atomic<bool>* ended) : ended_(ended) {}
  ~FakeHold() override { *ended_ = true; }

 private:
  std::atomic<bool>* ended_;
};

class LineRecorder : public Recorder {
 public:
  std::unique_ptr<TurnEvents> TurnStarted(const Candidate& c, CancelToken& cancel) override {
    std::unique_ptr<TurnEvents> inner = Recorder::TurnStarted(c, cancel);
    return std::make_unique<Lines>(std::move(inner), this);
  }
  std::vector<std::string> lines;

 private:
  class Lines : public TurnEvents {
   public:
    Lines(std::unique_ptr<TurnEvents> inner, LineRecorder* r) : inner_(std::move(inner)), r_(r) {}
    void StatusChanged(const TurnStatus& s) override { inner_->StatusChanged(s); }
    void Line(LineKind kind, const std::string& text) override {
      if (kind == LineKind::kWarning) r_->lines.push_back("warning: " + text);
    }
    void TurnEnded(const TurnOutcome& o) override { inner_->TurnEnded(o); }

   private:
    std::unique_ptr<TurnEvents> inner_;
    LineRecorder* r_;
  };
};

TEST(EngineLookBeforeOpening, ARefusedPortIsNeverOpenedAndFailsAsABusyOne) {
  Bench::Port modem;
  modem.path = kPorts[0];
  LookingBench bench({modem});
  bench.looks[modem.path] = [] {
    velmo::ports::PreRunCheck check;
    check.go = false;
    check.refusal = "held by PID 4242 (minicom)";
    check.warnings = {"ModemManager could not be asked"};
    return check;
  };
  Settings settings;
  settings.force = true;  // handed on to the look, which decides
  CancelToken cancel;
  Engine engine(settings, cancel, bench);
  LineRecorder recorder;
  Candidate candidate;
  candidate.name = Name(modem.path);
  candidate.label = modem.path;
  const TurnOutcome outcome = engine.RunTurn(candidate, recorder);
  EXPECT_TRUE(bench.forced);
  EXPECT_EQ(outcome.result.failure, velmo::config::Failure::kOpen);
  EXPECT_EQ(outcome.result.open_failure, velmo::serial::OpenFailureCategory::kBusy);
  EXPECT_EQ(outcome.refusal, "held by PID 4242 (minicom)");
  EXPECT_EQ(recorder.lines, std::vector<std::string>{"warning: ModemManager could not be asked"});
  EXPECT_TRUE(bench.OpenedOf(modem.path).empty()) << "the port was opened";
}

#ifndef _WIN32
// ModemManager's hold lives from before the first open to after the last
// close: through the probe of --port auto and the run that follows on the
// port it chose; a port where nothing answered has it back at once.
TEST(EngineLookBeforeOpening, ModemManagerStaysOffForTheWholeRun) {
  Bench::Port silent, modem;
  silent.path = kPorts[0];
  silent.modem_from = kSilent;
  modem.path = kPorts[1];
  LookingBench bench({silent, modem});
  std::atomic<bool> silent_ended{false}, modem_ended{false};
  bench.looks[silent.path] = [&] {
    velmo::ports::PreRunCheck check;
    check.modem_manager = std::make_unique<FakeHold>(&silent_ended);
    return check;
  };
  bench.looks[modem.path] = [&] {
    velmo::ports::PreRunCheck check;
    check.modem_manager = std::make_unique<FakeHold>(&modem_ended);
    return check;
  };
  Settings settings;
  settings.devices = {Name(silent.path), Name(modem.path)};
  CancelToken cancel;
  Engine engine(settings, cancel, bench);
  Recorder recorder;
  PortChoice choice = engine.ChoosePort(recorder);
  ASSERT_EQ(choice.found.size(), 1u);
  EXPECT_TRUE(silent_ended);
  EXPECT_FALSE(modem_ended);
  bool held_during_run = true;
  recorder.on_status = [&](const std::string&, const TurnStatus&, CancelToken&) {
    held_during_run = held_during_run && !modem_ended;
  };
  const TurnOutcome outcome =
      engine.RunFound(*choice.found[0], recorder);
  EXPECT_TRUE(outcome.result.Configured());
  EXPECT_TRUE(held_during_run);
  EXPECT_TRUE(modem_ended);
}
#endif

// An inspection's own events: the walk's end, and a status that may cancel
// the engine.
class InspectRecorder : public TurnEvents {
 public:
  std::function<void(const TurnStatus&)> on_status;
  std::vector<std::string> log;
  void StatusChanged(const TurnStatus& status) override {
    if (on_status) on_status(status);
  }
  void ProbeEnded(const velmo::config::ProbeResult& probe) override {
    log.push_back("probed " + std::to_string(probe.found_rate));
  }
};

// What a look that changes nothing sends: "AT" to find the modem, then the
// check's, the card's and the settings' queries.
const char kInspectQueries[] =
    "AT+CGMI\rAT+CGMM\rAT+CGMR\rAT+CGSN\rAT+CPIN?\rAT+CSQ\rAT+CREG?\r"
    "AT+CLCK=\"SC\",2\rAT+CCID\rAT+CIMI\rAT+CNUM\rAT+COPS?\rAT+CBST?\rAT+CSNS?\r"
    "AT+IPR?\rATS0?\rAT&V\r";

Candidate CandidateOf(const std::string& path) {
  Candidate c;
  c.name = Name(path);
  c.label = path;
  return c;
}

TEST(EngineInspect, OnlyQueriesAreSentAndTheRecordIsTheTurnsWay) {
  Bench::Port modem, silent;
  modem.path = kPorts[0];
  modem.profile.rate = 19200;
  silent.path = kPorts[1];
  silent.modem_from = kSilent;
  Bench bench({modem, silent});
  Settings settings;
  settings.report_path = TempFile("velmo-engine-inspect.jsonl");
  std::remove(settings.report_path.c_str());
  CancelToken cancel;
  Engine engine(settings, cancel, bench);
  std::string error;
  ASSERT_TRUE(engine.OpenReport(&error)) << error;

  InspectRecorder found_events, silent_events;
  const Inspection found = engine.Inspect(CandidateOf(modem.path), found_events);
  const Inspection none = engine.Inspect(CandidateOf(silent.path), silent_events);

  EXPECT_FALSE(found.cancelled);
  EXPECT_EQ(found.probe.found_rate, 19200u);
  EXPECT_EQ(found_events.log, std::vector<std::string>{"probed 19200"});
  EXPECT_EQ(found.settings.rate, 19200);
  EXPECT_GT(found.duration_ms, found.probe.duration_ms) << "the walk and the queries";
  const std::vector<Bench::Opened> opened = bench.OpenedOf(modem.path);
  ASSERT_EQ(opened.size(), 1u);
  const std::size_t queries = opened[0].written.find("AT+CGMI\r");
  ASSERT_NE(queries, std::string::npos) << opened[0].written;
  EXPECT_TRUE(OnlyAt(opened[0].written.substr(0, queries))) << opened[0].written;
  EXPECT_EQ(opened[0].written.substr(queries), kInspectQueries);
  EXPECT_EQ(opened[0].live_handles, 0u);

  EXPECT_EQ(none.probe.found_rate, 0u);
  EXPECT_EQ(silent_events.log, std::vector<std::string>{"probed 0"});
  EXPECT_TRUE(OnlyAt(bench.OpenedOf(silent.path)[0].written));

  // Each record is the inspection's own line, in the order they ended.
  const std::vector<std::string> records = FileLines(settings.report_path);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0] + "\n", found.record);
  EXPECT_EQ(records[1] + "\n", none.record);
  EXPECT_NE(found.record.find("\"outcome\":\"inspected\""), std::string::npos) << found.record;
  EXPECT_NE(found.record.find("\"device\":\"" + modem.path + "\""), std::string::npos);
  EXPECT_NE(none.record.find("\"outcome\":\"failed\""), std::string::npos) << none.record;
  EXPECT_EQ(none.record.find("\"settings\""), std::string::npos) << none.record;
  EXPECT_TRUE(found.report_error.empty());
  EXPECT_FALSE(engine.ReportFailed());
  std::remove(settings.report_path.c_str());
}

// On the connection the choice kept: the walk is not made again, one set
// of operations from the walk to the last query, and the connection let go.
TEST(EngineInspect, TheChosenPortIsInspectedOnItsWalksConnection) {
  Bench::Port silent, modem;
  silent.path = kPorts[0];
  silent.modem_from = kSilent;
  modem.path = kPorts[1];
  modem.profile.rate = 2400;
  Bench bench({silent, modem});
  Settings settings;
  settings.devices = {Name(silent.path), Name(modem.path)};
  CancelToken cancel;
  Engine engine(settings, cancel, bench);
  Recorder recorder;
  PortChoice choice = engine.ChoosePort(recorder);
  ASSERT_EQ(choice.verdict, ChoiceVerdict::kOne);
  InspectRecorder events;
  const Inspection found = engine.InspectFound(*choice.Chosen(), events);

  EXPECT_EQ(found.candidate.label, modem.path);
  EXPECT_EQ(found.probe.found_rate, 2400u);
  EXPECT_EQ(events.log, std::vector<std::string>{"probed 2400"});
  EXPECT_EQ(choice.Chosen()->connection, nullptr) << "let go with the inspection";
  const std::vector<Bench::Opened> opened = bench.OpenedOf(modem.path);
  ASSERT_EQ(opened.size(), 1u);
  // 9600 and 19200 twice each, then 2400 at once.
  EXPECT_EQ(opened[0].written, "AT\rAT\rAT\rAT\rAT\r" + std::string(kInspectQueries));
  EXPECT_EQ(opened[0].live_handles, 0u);
  EXPECT_NE(found.record.find("\"outcome\":\"inspected\""), std::string::npos) << found.record;
}

TEST(EngineInspect, ACancelledInspectionTellsItsStepClosesThePortAndLeavesNoRecord) {
  Bench::Port modem;
  modem.path = kPorts[0];
  Bench bench({modem});
  Settings settings;
  settings.report_path = TempFile("velmo-engine-inspect-cut.jsonl");
  std::remove(settings.report_path.c_str());
  CancelToken cancel;
  Engine engine(settings, cancel, bench);
  std::string error;
  ASSERT_TRUE(engine.OpenReport(&error)) << error;
  InspectRecorder events;
  events.on_status = [&](const TurnStatus& status) {
    if (status.step == "AT+CSQ") cancel.Cancel();
  };
  const Inspection cut = engine.Inspect(CandidateOf(modem.path), events);

  EXPECT_TRUE(cut.cancelled);
  EXPECT_EQ(cut.last_step, "AT+CSQ");
  EXPECT_TRUE(cut.record.empty());
  EXPECT_TRUE(FileLines(settings.report_path).empty());
  const std::vector<Bench::Opened> opened = bench.OpenedOf(modem.path);
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].live_handles, 0u);
  std::remove(settings.report_path.c_str());
}


// Without a PIN source the check and the inspection read the card all the
// same, by queries alone: a request that is on makes a ready modem not
// ready, and what a modem refuses to tell is unread, never a failed check.
TEST(EngineCard, TheCheckAndTheInspectionReadTheCardWithoutAPinSource) {
  using Sim = velmo::sim::ModemStatus::Sim;
  using velmo::config::sim::PinRequest;
  struct Case {
    const char* what;
    Sim sim;
    int pin_request;  // -1: as the card's state says
    int access;
    const char* number;
    const char* row_check;
    PinRequest request;
    bool iccid;  // the ICCID is read
    std::vector<std::string> in_record;
  };
  const std::vector<Case> cases = {
      {"ready, request off", Sim::kReady, 0, 0, "+4915112345678", "ready", PinRequest::kOff,
       true,
       {"\"pin_request\":\"off\"", "\"access\":\"GSM\"", "\"number\":\"+4915112345678\"",
        "\"imsi\":\"262019876543210\"", "\"pin_entered\":false", "\"operator\":\"Velmo Net\""}},
      {"ready, request on", Sim::kReady, 1, 7, "", "PIN request on", PinRequest::kOn, true,
       {"\"pin_request\":\"on\"", "\"access\":\"E-UTRAN\"", "\"number\":null",
        "\"verdict_text\":\"not ready: the SIM card's PIN request is on"}},
      // The card refuses its queries until its PIN: each of them unread.
      {"waiting for its PIN", Sim::kPin, -1, 0, "", "SIM PIN", PinRequest::kUnknown, true,
       {"\"pin_request\":null", "\"imsi\":null", "\"number\":null", "\"access\":null"}},
      {"no card", Sim::kAbsent, -1, 0, "", "no SIM", PinRequest::kUnknown, false,
       {"\"iccid\":null", "\"imsi\":null", "\"pin_request\":null"}},
  };
  const char* const paths[] = {kPorts[0], kPorts[1], kPorts[2],
#ifdef _WIN32
                               "COM14"};
#else
                               "/velmo-bench/ttyD"};
#endif
  std::vector<Bench::Port> ports(cases.size());
  Settings settings;
  settings.check = true;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    ports[i].path = paths[i];
    ports[i].status.sim = cases[i].sim;
    ports[i].status.pin_request = cases[i].pin_request;
    ports[i].status.access = cases[i].access;
    ports[i].status.number = cases[i].number;
    ports[i].status.iccid = "8949020000112233445" + std::to_string(i);
    // Four modems: each its own IMEI, or the check would take them for one.
    ports[i].status.imei = i < 3 ? kImeis[i] : "356938035643817";
    settings.devices.push_back(Name(paths[i]));
  }
  // No command that carries a PIN, sets the card's lock or stores anything.
  const auto sent_nothing_to_the_card = [](const std::string& written) {
    for (const char* never : {"AT+CPIN=", "AT+CLCK=\"SC\",0", "AT+CLCK=\"SC\",1", "ATE0\rAT+CPIN"})
      if (written.find(never) != std::string::npos) return false;
    return true;
  };

  settings.report_path = TempFile("velmo-engine-card-check.jsonl");
  std::remove(settings.report_path.c_str());
  {
    Bench bench(ports);
    CancelToken cancel;
    Engine engine(settings, cancel, bench);
    std::string error;
    ASSERT_TRUE(engine.OpenReport(&error)) << error;
    Recorder recorder;
    const std::vector<PortRow> rows = engine.RunAll(recorder);
    ASSERT_EQ(rows.size(), cases.size());
    const std::vector<std::string> records = FileLines(settings.report_path);
    ASSERT_EQ(records.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
      const Case& c = cases[i];
      SCOPED_TRACE(c.what);
      EXPECT_EQ(rows[i].verdict, PortVerdict::kConfigured);
      EXPECT_EQ(rows[i].check, c.row_check);
      const std::string iccid = "8949020000112233445" + std::to_string(i);
      const std::string* record = nullptr;
      for (const std::string& r : records)
        if (r.find("\"device\":\"" + std::string(paths[i]) + "\"") != std::string::npos)
          record = &r;
      ASSERT_NE(record, nullptr);
      for (const std::string& bit : c.in_record)
        EXPECT_NE(record->find(bit), std::string::npos) << bit << "\n" << *record;
      EXPECT_EQ(record->find(iccid) != std::string::npos, c.iccid) << *record;
      // The summary's row names the card beside its modem.
      EXPECT_TRUE(rows[i].card);
      EXPECT_EQ(rows[i].imei, ports[i].status.imei);
      EXPECT_EQ(rows[i].iccid, c.iccid ? iccid : "");
      for (const Bench::Opened& o : bench.OpenedOf(paths[i]))
        EXPECT_TRUE(sent_nothing_to_the_card(o.written)) << o.written;
    }
    const std::string summary = FormatSummary(rows);
    const std::string head = summary.substr(0, summary.find('\n'));
    EXPECT_LT(head.find("IMEI"), head.find("ICCID")) << summary;
    EXPECT_NE(head.find("ICCID"), std::string::npos) << summary;
    EXPECT_NE(summary.find("490154203237518  89490200001122334450"), std::string::npos)
        << summary;
    EXPECT_NE(summary.find("356938035643817  -"), std::string::npos) << summary;
    for (const TurnOutcome& out : recorder.Outcomes()) {
      EXPECT_TRUE(out.card_read) << out.candidate.label;
      EXPECT_FALSE(out.card_made) << out.candidate.label;
    }
  }
  std::remove(settings.report_path.c_str());

  // The inspection: the same readings, the same verdicts, nothing written.
  settings.check = false;
  Bench bench(ports);
  CancelToken cancel;
  Engine engine(settings, cancel, bench);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.what);
    InspectRecorder events;
    const Inspection found = engine.Inspect(CandidateOf(paths[i]), events);
    ASSERT_EQ(found.probe.found_rate, 9600u);
    EXPECT_TRUE(found.card_read);
    EXPECT_EQ(found.card.pin_request, c.request);
    EXPECT_EQ(found.card.iccid.empty(), !c.iccid);
    EXPECT_EQ(found.check.verdict == velmo::config::check::Verdict::kReady,
              std::string(c.row_check) == "ready");
    for (const std::string& bit : c.in_record)
      EXPECT_NE(found.record.find(bit), std::string::npos) << bit << "\n" << found.record;
    const std::vector<Bench::Opened> opened = bench.OpenedOf(paths[i]);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_TRUE(sent_nothing_to_the_card(opened[0].written)) << opened[0].written;
    for (const char* never : {"AT&W", "AT&F", "AT+IPR=", "ATS0=", "AT&D", "AT&S"})
      EXPECT_EQ(opened[0].written.find(never), std::string::npos) << never;
  }
}

}  // namespace

namespace {

#ifdef _WIN32
const char* const kModemPorts[] = {"COM21", "COM22", "COM23", "COM24"};
#else
const char* const kModemPorts[] = {"/velmo-bench/ttyUSB0", "/velmo-bench/ttyUSB1",
                                   "/velmo-bench/ttyUSB2", "/velmo-bench/ttyUSB3"};
#endif

// One bench port as the port list knows it: its USB device, interface and
// udev's role (0 none, 1 primary, 2 secondary).
velmo::ports::SerialPortInfo Listed(const std::string& path, const std::string& device,
                                    int interface, int role) {
  velmo::ports::SerialPortInfo info;
  info.name = path;
  info.usb_location = device;
  info.usb_interface = interface;
  using Role = velmo::ports::SerialPortInfo::AtPort;
  info.at_port = role == 1 ? Role::kPrimary : role == 2 ? Role::kSecondary : Role::kUnknown;
  return info;
}

// What the ports of a bench were written: how many AT&W each.
std::vector<std::size_t> StoresOf(Bench& bench, const std::vector<std::string>& paths) {
  std::vector<std::size_t> stores;
  for (const std::string& p : paths) stores.push_back(Stores(bench.OpenedOf(p)));
  return stores;
}

// A four-port USB modem and its variants, under --all, --port auto and
// --watch: one modem is written once, on its command port, and only one of
// its ports has a turn at a time.
struct ModemBench {
  const char* what;
  std::vector<std::string> devices;  // each port's USB device ("" off USB)
  std::vector<int> roles;            // udev's: 0 none, 1 primary, 2 secondary
  std::vector<bool> answers;         // a modem answers "AT" there
  std::vector<std::string> imeis;    // what it says to AT+CGSN
  bool check;
  std::vector<std::size_t> stores;   // AT&W written on each port
  std::size_t chosen;                // --port auto's command port
  std::size_t chosen_ports;          // --port auto: the modem's ports
};

const std::string kImeiA = "490154203237518", kImeiB = "356938035643809";

const ModemBench kModemBenches[] = {
    {"udev's primary port, whatever answers before it",
     {"1-2", "1-2", "1-2", "1-2"}, {0, 2, 1, 0}, {false, true, true, true},
     {kImeiA, kImeiA, kImeiA, kImeiA}, false, {0, 0, 1, 0}, 2, 4},
    {"no roles: the lowest interface that answers",
     {"1-2", "1-2", "1-2", "1-2"}, {0, 0, 0, 0}, {false, true, true, false},
     {"", "", "", ""}, false, {0, 1, 0, 0}, 1, 4},
    {"a hub of two cables on one device: two IMEIs, two modems",
     {"1-3", "1-3", "", ""}, {0, 0, 0, 0}, {true, true, false, false},
     {kImeiA, kImeiB, "", ""}, false, {1, 1, 0, 0}, 0, 0},
    {"ports on no common device with one IMEI, with the check",
     {"", "", "", ""}, {0, 0, 0, 0}, {true, true, true, false},
     {kImeiA, kImeiA, kImeiA, ""}, true, {1, 0, 0, 0}, 0, 3},
};

std::vector<Bench::Port> PortsOf(const ModemBench& b, Settings* settings,
                                 std::vector<velmo::ports::SerialPortInfo>* listed) {
  std::vector<Bench::Port> ports(b.devices.size());
  for (std::size_t i = 0; i < ports.size(); ++i) {
    ports[i].path = kModemPorts[i];
    ports[i].modem_from = b.answers[i] ? 0 : kSilent;
    ports[i].status.imei = b.imeis[i];
    settings->devices.push_back(Name(kModemPorts[i]));
    listed->push_back(Listed(kModemPorts[i], b.devices[i], static_cast<int>(i), b.roles[i]));
  }
  settings->check = b.check;
  return ports;
}

// Each modem of the bench written once, on its command port where its
// ports share a USB device; off USB, on whichever port read the IMEI
// first. The ports not written heard nothing that changes a setting.
// Returns how many modems there are.
std::size_t ExpectEachModemWrittenOnce(Bench& bench, const ModemBench& b) {
  const std::vector<std::string> paths(std::begin(kModemPorts), std::end(kModemPorts));
  const std::vector<std::size_t> stores = StoresOf(bench, paths);
  std::size_t modems = 0, written = 0;
  for (std::size_t i = 0; i < stores.size(); ++i) {
    modems += b.stores[i];
    written += stores[i];
  }
  EXPECT_EQ(written, modems);
  if (!b.devices.front().empty()) {
    EXPECT_EQ(stores, b.stores);
  }
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (stores[i] != 0) continue;
    for (const Bench::Opened& o : bench.OpenedOf(paths[i])) {
      EXPECT_EQ(o.written.find("AT&F"), std::string::npos) << paths[i] << ": " << o.written;
      EXPECT_EQ(o.written.find("AT+IPR"), std::string::npos) << paths[i];
    }
  }
  return modems;
}

TEST(EngineOneModem, AllWritesEachModemOnceOnItsCommandPort) {
  for (const ModemBench& b : kModemBenches) {
    SCOPED_TRACE(b.what);
    Settings settings;
    std::vector<velmo::ports::SerialPortInfo> listed;
    Bench bench(PortsOf(b, &settings, &listed));
    bench.listed = listed;
    CancelToken cancel;
    Engine engine(settings, cancel, bench);
    Recorder recorder;
    const std::vector<PortRow> rows = engine.RunAll(recorder);
    std::size_t configured = 0;
    for (const PortRow& row : rows) configured += row.verdict == PortVerdict::kConfigured;
    EXPECT_EQ(configured, ExpectEachModemWrittenOnce(bench, b));
  }
}

TEST(EngineOneModem, WatchWritesEachModemOnceWhenItsPortsAppearTogether) {
  for (const ModemBench& b : kModemBenches) {
    SCOPED_TRACE(b.what);
    Settings settings;
    std::vector<velmo::ports::SerialPortInfo> listed;
    std::vector<Bench::Port> ports = PortsOf(b, &settings, &listed);
    for (Bench::Port& p : ports) p.present = {{1000, kForever}};
    Bench bench(ports);
    bench.listed = listed;
    CancelToken cancel;
    Recorder recorder;
    bench.StopAt(30000, &cancel, &recorder);
    Engine engine(settings, cancel, bench);
    const std::vector<PortRow> found = engine.RunWatch(recorder);
    EXPECT_EQ(found.size(), ExpectEachModemWrittenOnce(bench, b)) << "each modem's row once";
  }
}

TEST(EngineOneModem, PortAutoChoosesTheModemsCommandPortAndCountsItsPorts) {
  for (const ModemBench& b : kModemBenches) {
    SCOPED_TRACE(b.what);
    Settings settings;
    std::vector<velmo::ports::SerialPortInfo> listed;
    Bench bench(PortsOf(b, &settings, &listed));
    bench.listed = listed;
    CancelToken cancel;
    Engine engine(settings, cancel, bench);
    Recorder recorder;
    PortChoice choice = engine.ChoosePort(recorder);
    if (b.chosen_ports == 0) {
      EXPECT_EQ(choice.verdict, ChoiceVerdict::kMany);
      EXPECT_EQ(choice.modems.size(), 2u);
      continue;
    }
    ASSERT_EQ(choice.verdict, ChoiceVerdict::kOne);
    EXPECT_EQ(choice.Chosen()->candidate.label, Name(kModemPorts[b.chosen]).Display());
    EXPECT_EQ(choice.chosen_ports, b.chosen_ports);
  }
}

}  // namespace
