// velmo-modem-sim: the modem model on a pseudo-terminal, in real time.
//
// One thread, one poll loop: it sleeps until the other side writes, the
// next scheduled output is due, the next RING is due, or a signal comes
// (a stop signal, or SIGUSR1 for a power cycle).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "modem_model.h"
#include "profile_file.h"
#include "modem_pty.h"
#include "network_link.h"
#include "base/byte_text.h"
#include "sim_options.h"
#include "velmo_version.h"

namespace {

using velmo::sim::Ms;
using velmo::base::VisibleBytes;
using velmo::sim::Rate;

// The handlers only set these flags, since little else may be done inside a signal handler; Run
// looks at them between waits.
volatile sig_atomic_t g_stop = 0;
void OnStopSignal(int) { g_stop = 1; }
volatile sig_atomic_t g_power_cycle = 0;
void OnPowerCycleSignal(int) { g_power_cycle = 1; }

// SIGUSR2 switches the modem off, and the next one on again.
volatile sig_atomic_t g_power_switch = 0;
void OnPowerSwitchSignal(int) { g_power_switch = 1; }

std::string RateText(Rate rate) {
  return rate == velmo::sim::kAutobaud ? "autobaud" : std::to_string(rate);
}

// --power-cycle PID: only a simulator is sent the signal, which would end
// any other program.
int SendPowerCycle(long pid) {
  // The kernel keeps at most 15 characters of a process name here, and velmo-modem-sim has exactly
  // 15. A longer program name would be cut and never match.
  std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  if (!std::getline(comm, name) || name != "velmo-modem-sim") {
    std::fprintf(stderr, "velmo-modem-sim: process %ld is no velmo-modem-sim\n", pid);
    return 1;
  }
  if (kill(static_cast<pid_t>(pid), SIGUSR1) != 0) {
    std::fprintf(stderr, "velmo-modem-sim: cannot signal process %ld: %s\n", pid,
                 std::strerror(errno));
    return 1;
  }
  return 0;
}


// The card's keys of the state file, when it has them.
bool LoadCard(const std::string& path, velmo::sim::SimCard* card, bool* given,
              std::string* error) {
  *given = false;
  if (path.empty()) return true;
  std::ifstream in(path, std::ios::binary);
  if (!in) return true;  // LoadState has said what is wrong with it
  std::ostringstream text;
  text << in.rdbuf();
  std::string why;
  if (!velmo::sim::ParseCard(text.str(), card, given, &why)) {
    *error = "state file " + path + ", " + why;
    return false;
  }
  return true;
}

bool LoadState(const std::string& path, Rate power_on_rate,
               velmo::sim::ModemProfile* profile, std::string* error) {
  profile->rate = power_on_rate;
  if (path.empty()) return true;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (errno == ENOENT) return true;  // a modem that never stored a profile
    *error = "cannot read state file " + path + ": " + std::strerror(errno);
    return false;
  }
  std::ostringstream text;
  text << in.rdbuf();
  std::string why;
  if (!velmo::sim::ParseProfile(text.str(), profile, &why)) {
    *error = "state file " + path + ", " + why;
    return false;
  }
  return true;
}

// Written aside and renamed, so that a reader never sees half a file.
bool SaveState(const std::string& path, const velmo::sim::ModemProfile& profile,
               std::string* error, const velmo::sim::SimCard* card = nullptr) {
  const std::string temp = path + ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << velmo::sim::FormatProfile(profile);
    if (card) out << velmo::sim::FormatCard(*card);
    if (!out.flush()) {
      *error = "cannot write " + temp + ": " + std::strerror(errno);
      return false;
    }
  }
  if (std::rename(temp.c_str(), path.c_str()) != 0) {
    *error = "cannot rename " + temp + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

class CSimulator {
 public:
  CSimulator(const velmo::sim::SimOptions& options, const velmo::sim::ModemProfile& stored,
             const velmo::sim::SimCard* card = nullptr)
      : options_(options),
        model_(stored, options.faults, options.status, options.traits),
        start_(std::chrono::steady_clock::now()),
        logged_rate_(model_.RateAt(0)) {
    if (card) {
      model_.SetCard(*card);
      card_kept_ = true;
    }
  }

  // Returns the exit status.
  int Run(velmo::sim::CModemPty& pty);

 private:
  // Carries the rate the modem sends at, because the line's rate is looked up only when the bytes
  // go out and may have changed by then.
  struct Outgoing {
    std::string bytes;
    Rate rate;
    std::string note;  // transcript line, for the first byte of a burst
  };

  Ms Now() const {
    return static_cast<Ms>(std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::steady_clock::now() - start_)
                               .count());
  }
  void Note(const std::string& text) const {
    std::fprintf(stderr, "[%9llu ms] %s\n",
                 static_cast<unsigned long long>(Now()), text.c_str());
  }
  void Schedule(Ms now, const velmo::sim::Emission& e);
  void Send(velmo::sim::CModemPty& pty, const Outgoing& out);
  bool ReceiveFrom(velmo::sim::CModemPty& pty);
  void LogReceived(const std::string& chunk, Rate line_rate, Ms now);
  void PowerCycle(Ms now);
  void SwitchPower(Ms now);
  // The simulated network (network_link.h): joined at start with --network.
  bool JoinNetwork();
  // Moves the call on: its timers, what the network brought, what the
  // modem asked of it.
  void PumpCalls(Ms now);

  const velmo::sim::SimOptions& options_;
  velmo::sim::CModemModel model_;
  bool card_kept_ = false;  // the state file holds the card's keys
  const std::chrono::steady_clock::time_point start_;
  std::multimap<Ms, Outgoing> queue_;  // equal times keep their order
  Ms rings_after_ = 0;
  Rate logged_rate_;
  std::string rx_line_;  // received bytes not yet shown in the transcript
  bool off_ = false;     // switched off: hears nothing, sends nothing
  velmo::sim::CNetworkLink link_;
};

bool CSimulator::JoinNetwork() {
  if (options_.network.empty()) return true;
  model_.SetNetworkLine(options_.line);
  const std::string number = velmo::sim::RoutedDigits(options_.status.number);
  std::string error;
  if (!link_.Open(options_.network, number, options_.line.coverage, &error)) {
    Note(error);
    return false;
  }
  Note("on the network in " + options_.network +
       (number.empty() ? std::string(" without a number") : " as " + number) +
       (options_.line.coverage ? "" : ", out of coverage"));
  return true;
}

void CSimulator::PumpCalls(Ms now) {
  using velmo::sim::CallSignal;
  using Event = velmo::sim::CNetworkLink::Event;
  for (const velmo::sim::Emission& e : model_.CallTick(now)) Schedule(now, e);
  for (const Event& event : link_.Service()) {
    std::vector<velmo::sim::Emission> out;
    switch (event.kind) {
      case Event::Kind::kOffer: {
        const velmo::sim::CallOffer offer =
            off_ ? velmo::sim::CallOffer::kUnreachable
                 : model_.OfferCall(now, event.voice, event.rate);
        Note(std::string("call offered from ") +
             (event.from.empty() ? "an unknown number" : event.from) +
             (event.voice ? " (voice)" : " (data)") +
             (offer == velmo::sim::CallOffer::kRings  ? ": ringing"
              : offer == velmo::sim::CallOffer::kBusy ? ": busy"
                                                      : ": not reachable"));
        if (offer == velmo::sim::CallOffer::kBusy) link_.Reject();
        if (offer == velmo::sim::CallOffer::kUnreachable) link_.Drop();
        break;
      }
      case Event::Kind::kAnswered:
        Note(event.voice ? "call answered as a voice call" : "call answered");
        out = model_.CallAnswered(now, event.voice);
        break;
      case Event::Kind::kBusy:
        Note("the number is busy");
        out = model_.CallEnded(now, velmo::sim::CallEnd::kBusy);
        break;
      case Event::Kind::kEnded:
        Note("the far end ended the call");
        out = model_.CallEnded(now, velmo::sim::CallEnd::kNoCarrier);
        break;
      case Event::Kind::kData:
        out = model_.CallData(now, event.bytes);
        break;
    }
    for (const velmo::sim::Emission& e : out) Schedule(now, e);
  }
  for (const CallSignal& signal : model_.TakeCallSignals()) {
    switch (signal.kind) {
      case CallSignal::Kind::kDial:
        Note("dialling " + signal.number + (signal.voice ? " (voice)" : " (data)"));
        if (!link_.Dial(signal.number, signal.voice, signal.rate)) {
          Note(signal.number + " cannot be reached");
          for (velmo::sim::Emission e : model_.CallEnded(now, velmo::sim::CallEnd::kNoCarrier)) {
            e.delay_ms += options_.line.setup_ms;
            Schedule(now, e);
          }
        }
        break;
      case CallSignal::Kind::kAnswer:
        Note("answering");
        link_.Answer(signal.voice);
        break;
      case CallSignal::Kind::kHangUp:
        Note("hanging up");
        link_.HangUp();
        break;
      case CallSignal::Kind::kData:
        link_.Send(signal.bytes);
        break;
    }
  }
}

void CSimulator::Schedule(Ms now, const velmo::sim::Emission& e) {
  const std::string burst =
      e.gap_ms ? " (one byte every " + std::to_string(e.gap_ms) + " ms)" : "";
  const std::string note = "tx @" + std::to_string(e.rate) + ": " +
                           velmo::base::VisibleBytes(e.bytes) + burst;
  if (e.gap_ms == 0 || e.bytes.size() < 2) {
    queue_.insert({now + e.delay_ms, {e.bytes, e.rate, note}});
    return;
  }
  for (std::size_t i = 0; i < e.bytes.size(); ++i)
    queue_.insert({now + e.delay_ms + i * e.gap_ms,
                   {e.bytes.substr(i, 1), e.rate, i == 0 ? note : ""}});
}

// Noted before it is written, so that whatever the other side has received
// is already in the transcript.
void CSimulator::Send(velmo::sim::CModemPty& pty, const Outgoing& out) {
  const Rate line_rate = pty.LineRate();
  const std::string bytes = model_.Garbled(out.bytes, out.rate, line_rate);
  if (!out.note.empty())
    Note(out.note + (line_rate == out.rate
                         ? ""
                         : " (line at " + std::to_string(line_rate) + ": garbled)"));
  const ssize_t n = write(pty.Master(), bytes.data(), bytes.size());
  if (n < static_cast<ssize_t>(bytes.size())) {
    // Nobody reads the slave and its input queue is full: a real line
    // would lose these bytes just the same.
    const std::size_t lost = n < 0 ? bytes.size() : bytes.size() - n;
    Note("tx: " + std::to_string(lost) + " bytes lost, nobody reads");
  }
}

void CSimulator::LogReceived(const std::string& chunk, Rate line_rate, Ms now) {
  const Rate modem_rate = model_.RateAt(now);
  const std::string deaf =
      model_.Booting(now) ? " (modem booting: not heard)"
      : model_.Hears(now, line_rate)
          ? ""
          : " (modem at " + std::to_string(modem_rate) + ": not understood)";
  rx_line_ += chunk;
  std::size_t cr;
  while ((cr = rx_line_.find('\r')) != std::string::npos) {
    Note("rx @" + std::to_string(line_rate) + ": " +
         velmo::base::VisibleBytes(rx_line_.substr(0, cr + 1)) + deaf);
    rx_line_.erase(0, cr + 1);
  }
  if (rx_line_.size() >= 256 || !deaf.empty()) {
    if (!rx_line_.empty())
      Note("rx @" + std::to_string(line_rate) + ": " + velmo::base::VisibleBytes(rx_line_) + deaf);
    rx_line_.clear();
  }
}

// False on a read error that leaves nothing to do.
bool CSimulator::ReceiveFrom(velmo::sim::CModemPty& pty) {
  char buffer[512];
  const ssize_t n = read(pty.Master(), buffer, sizeof buffer);
  if (n < 0) {
    if (errno == EAGAIN || errno == EINTR) return true;
    Note(std::string("read from the pseudo-terminal failed: ") +
         std::strerror(errno));
    return false;
  }
  if (n == 0) return true;
  if (off_) {
    Note("rx: " + std::to_string(n) + " bytes while switched off");
    return true;
  }
  const Ms now = Now();
  const Rate line_rate = pty.LineRate();
  const std::string chunk(buffer, static_cast<std::size_t>(n));
  LogReceived(chunk, line_rate, now);
  for (const velmo::sim::Emission& e : model_.Receive(now, chunk, line_rate))
    Schedule(now, e);
  // The card keeps its request and attempts as the stored profile is kept:
  // both go to the state file, the card's keys once it has changed.
  const bool card_changed = model_.TakeCardChanged();
  card_kept_ = card_kept_ || card_changed;
  if ((model_.TakeStoredChanged() || card_changed) && !options_.state.empty()) {
    std::string error;
    if (SaveState(options_.state, model_.Stored(), &error,
                  card_kept_ ? &model_.Card() : nullptr))
      Note("stored profile saved to " + options_.state);
    else
      Note(error);
  }
  return true;
}

// Whatever was still to go out is lost with the power.
void CSimulator::PowerCycle(Ms now) {
  queue_.clear();
  Note("power cut: booting from the stored profile for " +
       std::to_string(model_.Traits().boot_ms) + " ms, then at " +
       RateText(model_.Stored().rate));
  for (const velmo::sim::Emission& e : model_.PowerCycle(now)) Schedule(now, e);
  rings_after_ = now;
}

// Off: what was due to go out is dropped, and nothing is heard or sent. On:
// it boots as after a power cut.
void CSimulator::SwitchPower(Ms now) {
  off_ = !off_;
  if (!off_) {
    PowerCycle(now);
    return;
  }
  queue_.clear();
  rx_line_.clear();
  Note("switched off");
}

int CSimulator::Run(velmo::sim::CModemPty& pty) {
  Note("modem ready at " + RateText(logged_rate_) + " on " + pty.SlavePath());
  if (!JoinNetwork()) return 1;
  sigset_t wait_mask;
  sigprocmask(SIG_SETMASK, nullptr, &wait_mask);
  sigdelset(&wait_mask, SIGINT);
  sigdelset(&wait_mask, SIGTERM);
  sigdelset(&wait_mask, SIGHUP);
  sigdelset(&wait_mask, SIGUSR1);
  sigdelset(&wait_mask, SIGUSR2);

  while (!g_stop) {
    Ms now = Now();
    if (g_power_switch) {
      g_power_switch = 0;
      SwitchPower(now);
    }
    if (g_power_cycle) {
      g_power_cycle = 0;
      if (!off_) PowerCycle(now);
    }
    PumpCalls(now);
    while (!queue_.empty() && queue_.begin()->first <= now) {
      Send(pty, queue_.begin()->second);
      queue_.erase(queue_.begin());
    }
    for (const velmo::sim::TimedEmission& ring :
         off_ ? std::vector<velmo::sim::TimedEmission>{} : model_.Unsolicited(rings_after_, now))
      Send(pty, {ring.bytes, ring.rate,
                 "tx @" + std::to_string(ring.rate) + ": " + velmo::base::VisibleBytes(ring.bytes)});
    rings_after_ = now;
    if (model_.RateAt(now) != logged_rate_) {
      logged_rate_ = model_.RateAt(now);
      Note("modem now at " + RateText(logged_rate_));
    }
    if (model_.HungUp()) {
      Note("hang-up: closing the pseudo-terminal");
      pty.Close();
      return 0;
    }

    Ms next = off_ ? velmo::sim::kNever : model_.NextUnsolicited(rings_after_);
    if (!queue_.empty() && queue_.begin()->first < next)
      next = queue_.begin()->first;
    if (!off_ && model_.NextCallTick() < next) next = model_.NextCallTick();
    timespec timeout{};
    timespec* wait_for = nullptr;  // nothing scheduled: sleep until woken
    if (next != velmo::sim::kNever) {
      const Ms ms = next > now ? next - now : 0;
      timeout.tv_sec = static_cast<time_t>(ms / 1000);
      timeout.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
      wait_for = &timeout;
    }
    std::vector<pollfd> fds = {{pty.Master(), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    const nfds_t count = options_.exit_on_stdin_eof ? 2 : 1;
    fds.resize(count);
    link_.AddPollFds(fds);
    // The stop signals are blocked except inside ppoll, so none is missed
    // between the check above and the wait.
    const int ready = ppoll(fds.data(), fds.size(), wait_for, &wait_mask);
    if (ready < 0) {
      if (errno == EINTR) continue;
      Note(std::string("poll failed: ") + std::strerror(errno));
      return 1;
    }
    if (fds[0].revents & POLLIN) {
      if (!ReceiveFrom(pty)) return 1;
    } else if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) {
      Note("the pseudo-terminal master failed");
      return 1;
    }
    if (count == 2 && fds[1].revents) {
      char sink[256];
      const ssize_t n = read(STDIN_FILENO, sink, sizeof sink);
      if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) {
        Note("end of stdin");
        return 0;
      }
    }
  }
  Note("stopped by a signal");
  return 0;
}

// Makes `link` a symlink to `target`, replacing a stale symlink but nothing
// else.
bool MakeLink(const std::string& link, const std::string& target,
              std::string* error) {
  // lstat looks at the link itself, so a link whose target is gone is found too.
  struct stat st {};
  if (lstat(link.c_str(), &st) == 0) {
    if (!S_ISLNK(st.st_mode)) {
      *error = link + " exists and is not a symlink";
      return false;
    }
    unlink(link.c_str());
  }
  if (symlink(target.c_str(), link.c_str()) != 0) {
    *error = "cannot create symlink " + link + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

// Removes the link only while it still points at our slave.
void RemoveLink(const std::string& link, const std::string& target) {
  char buffer[4096];
  // readlink adds no terminating zero, so the string is built from the returned length.
  const ssize_t n = readlink(link.c_str(), buffer, sizeof buffer - 1);
  // If another simulator has taken the link over in the meantime, it points elsewhere and is left
  // alone.
  if (n >= 0 && std::string(buffer, static_cast<std::size_t>(n)) == target)
    unlink(link.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  velmo::sim::SimOptions options;
  std::string error;
  if (!velmo::sim::ParseSimOptions(std::vector<std::string>(argv + 1, argv + argc),
                       &options, &error)) {
    std::fprintf(stderr, "velmo-modem-sim: %s\n%s(--help lists the options)\n", error.c_str(),
                 velmo::sim::kSimUsage);
    return 2;
  }
  if (options.help) {
    std::fputs(velmo::sim::SimHelp().c_str(), stdout);
    return 0;
  }
  if (options.version) {
    std::fputs("velmo-modem-sim " VELMO_VERSION_LINE "\n", stdout);
    return 0;
  }
  if (options.power_cycle_pid) return SendPowerCycle(options.power_cycle_pid);

  velmo::sim::ModemProfile stored;
  const Rate power_on_rate =
      options.traits.autobaud ? velmo::sim::kAutobaud : options.rate;
  if (!LoadState(options.state, power_on_rate, &stored, &error)) {
    std::fprintf(stderr, "velmo-modem-sim: %s\n", error.c_str());
    return 1;
  }

  // Stop signals wait until the loop's ppoll; SIGPIPE should not end us
  // when whoever reads stdout has gone.
  sigset_t stops;
  sigemptyset(&stops);
  sigaddset(&stops, SIGINT);
  sigaddset(&stops, SIGTERM);
  sigaddset(&stops, SIGHUP);
  sigaddset(&stops, SIGUSR1);
  sigaddset(&stops, SIGUSR2);
  sigprocmask(SIG_BLOCK, &stops, nullptr);
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGHUP, &action, nullptr);
  action.sa_handler = OnPowerCycleSignal;
  sigaction(SIGUSR1, &action, nullptr);
  action.sa_handler = OnPowerSwitchSignal;
  sigaction(SIGUSR2, &action, nullptr);
  signal(SIGPIPE, SIG_IGN);

  velmo::sim::CModemPty pty;
  if (!pty.Open(options.raw, &error)) {
    std::fprintf(stderr, "velmo-modem-sim: %s\n", error.c_str());
    return 1;
  }
  const std::string slave = pty.SlavePath();
  if (!options.link.empty() && !MakeLink(options.link, slave, &error)) {
    std::fprintf(stderr, "velmo-modem-sim: %s\n", error.c_str());
    return 1;
  }
  std::printf("%s\n", slave.c_str());
  std::fflush(stdout);

  velmo::sim::SimCard card;
  bool card_given = false;
  if (!LoadCard(options.state, &card, &card_given, &error)) {
    std::fprintf(stderr, "velmo-modem-sim: %s\n", error.c_str());
    return 1;
  }
  if (card_given && options.status.sim == velmo::sim::ModemStatus::Sim::kAbsent)
    card.sim = velmo::sim::ModemStatus::Sim::kAbsent;
  CSimulator simulator(options, stored, card_given ? &card : nullptr);
  const int status = simulator.Run(pty);
  pty.Close();
  if (!options.link.empty()) RemoveLink(options.link, slave);
  return status;
}
