// velmo-bench-rfc2217: what a network serial port costs against the same
// port reached directly.
//
//   velmo-bench-rfc2217 [--runs N] [--sim PATH] [--ser2net PATH] [--chardelay]
//                       [success] [walk] [no-modem]
//
// Each figure is a whole run in this process, once with the termios
// operations on a pseudo-terminal and once with the RFC 2217 operations
// through ser2net on 127.0.0.1 to the same kind of pseudo-terminal, the two
// taking turns, a fresh simulator (and ser2net) for every run:
//
// success   the modem answers at 9600, the run's target
// walk      the modem at 57600: the probe walk finds it, AT+IPR=9600, the
//           rate switch (on the network port: SET-BAUDRATE on the same
//           connection)
// no-modem  nothing answers: all twelve probe rates, then the exchange error
//
// Prints the mean wall time of each and the ratio network / direct (goal at
// most 1.02). --chardelay leaves ser2net's character delay on, as it is by
// default. Exits 1 when a run does not end as it should.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "config/modem_config.h"
#include "config/texts.h"
#include "modem_pty.h"
#include "serial/posix_serial_ops.h"
#include "serial/rfc2217_serial_ops.h"
#include "sim_process.h"
#include "stopwatch.h"

#ifndef VELMO_MODEM_SIM
#define VELMO_MODEM_SIM "velmo-modem-sim"
#endif

namespace {

[[noreturn]] void Die(const std::string& why) {
  std::fprintf(stderr, "velmo-bench-rfc2217: %s\n", why.c_str());
  std::exit(1);
}

// A TCP port on 127.0.0.1 that nothing listens on just now.
int FreePort() {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t n = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
  ::close(s);
  return ntohs(a.sin_port);
}

bool Accepts(int port) {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(s);
  return ok;
}

// ser2net in the foreground with a configuration of its own: one
// RFC 2217 accepter on 127.0.0.1 for one pseudo-terminal, as README's
// example has it (chardelay off: ser2net would otherwise hold each piece of
// the modem's answer back a few milliseconds in case more comes).
class Ser2net {
 public:
  Ser2net(const std::string& program, const std::string& tty, bool chardelay)
      : m_chardelay(chardelay) {
    m_port = FreePort();
    m_config = "/tmp/velmo-bench-ser2net-" + std::to_string(::getpid()) + ".yaml";
    std::ofstream(m_config) << "connection: &bench\n"
                               "  accepter: telnet(rfc2217),tcp,127.0.0.1,"
                            << m_port << "\n  connector: serialdev," << tty
                            << ",9600n81,local\n"
                            << (m_chardelay ? "" : "  options:\n    chardelay: false\n");
    m_pid = ::fork();
    if (m_pid == 0) {
      const int null = ::open("/dev/null", O_WRONLY);
      if (null >= 0) {
        ::dup2(null, 1);
        ::dup2(null, 2);
      }
      ::execl(program.c_str(), program.c_str(), "-n", "-u", "-c", m_config.c_str(), "-P",
              (m_config + ".pid").c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    for (int i = 0; i < 200 && !Accepts(m_port); ++i) ::usleep(10000);
    if (!Accepts(m_port)) Die("ser2net does not listen on 127.0.0.1:" + std::to_string(m_port));
    // The probe connection above must be gone before the run connects.
    ::usleep(50000);
  }
  ~Ser2net() {
    ::kill(m_pid, SIGTERM);
    ::waitpid(m_pid, nullptr, 0);
    std::remove(m_config.c_str());
    std::remove((m_config + ".pid").c_str());
  }
  std::string Url() const { return "rfc2217://127.0.0.1:" + std::to_string(m_port); }

 private:
  bool m_chardelay;
  pid_t m_pid = -1;
  int m_port = 0;
  std::string m_config;
};

bool g_chardelay = false;  // --chardelay: ser2net's default instead

struct Case {
  const char* name;
  const char* sim_rate;  // nullptr: no modem at all
  const char* expected;  // the run's last text
};

double RunOnce(const Case& c, bool network, const std::string& sim, const std::string& ser2net) {
  CSimProcess modem;
  velmo::sim::CModemPty silent;
  std::string error, tty;
  if (c.sim_rate != nullptr) {
    if (!modem.Start(sim, {"--rate", c.sim_rate}, &error)) Die(error);
    tty = modem.SlavePath();
  } else {
    if (!silent.Open(true, &error)) Die("no pseudo-terminal: " + error);
    tty = silent.SlavePath();
  }
  velmo::config::RunResult result;
  Stopwatch sw;
  if (network) {
    Ser2net server(ser2net, tty, g_chardelay);
    velmo::serial::Address address;
    velmo::serial::ParseUrl(server.Url(), &address, &error);
    velmo::serial::Rfc2217SerialOps ops(server.Url(), address);
    sw = Stopwatch();
    result = velmo::config::ConfigureModem(1, 9600, ops, nullptr, nullptr);
  } else {
    CPosixSerialOps ops;
    ops.BindPort(1, tty);
    sw = Stopwatch();
    result = velmo::config::ConfigureModem(1, 9600, ops, nullptr, nullptr);
  }
  const double ms = sw.WallMs();
  if (result.message != c.expected)
    Die(std::string(c.name) + (network ? " over RFC 2217" : " on the pty") + " ended in: " +
        result.message);
  return ms;
}

void Bench(const Case& c, int runs, const std::string& sim, const std::string& ser2net) {
  double direct = 0, network = 0;
  for (int i = 0; i < runs; ++i) {
    direct += RunOnce(c, false, sim, ser2net);
    network += RunOnce(c, true, sim, ser2net);
  }
  direct /= runs;
  network /= runs;
  std::printf("%-9s %d runs: pty %.1f ms, rfc2217 %.1f ms mean\n"
              "  rfc2217 / pty  %.4f   (goal <= 1.02)\n",
              c.name, runs, direct, network, network / direct);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 3;
  std::string sim = VELMO_MODEM_SIM, ser2net = "/usr/sbin/ser2net";
  std::vector<std::string> names;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--runs" && i + 1 < argc) {
      runs = std::atoi(argv[++i]);
    } else if (a == "--sim" && i + 1 < argc) {
      sim = argv[++i];
    } else if (a == "--ser2net" && i + 1 < argc) {
      ser2net = argv[++i];
    } else if (a == "--chardelay") {
      g_chardelay = true;
    } else if (a == "success" || a == "walk" || a == "no-modem") {
      names.push_back(a);
    } else {
      std::fprintf(stderr,
                   "usage: velmo-bench-rfc2217 [--runs N] [--sim PATH] [--ser2net PATH] [--chardelay] "
                   "[success] [walk] [no-modem]\n");
      return 2;
    }
  }
  if (runs < 1) runs = 1;
  if (names.empty()) names = {"success", "walk", "no-modem"};
  ::signal(SIGPIPE, SIG_IGN);
  const Case cases[] = {
      {"success", "9600", velmo::config::kSuccess},
      {"walk", "57600", velmo::config::kSuccess},
      {"no-modem", nullptr, velmo::config::kNoModem},
  };
  for (const std::string& name : names)
    for (const Case& c : cases)
      if (name == c.name) Bench(c, runs, sim, ser2net);
  return 0;
}
