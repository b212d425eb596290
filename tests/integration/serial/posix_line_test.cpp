// Opening a port on the termios layer: line settings the far end sees,
// exclusive access, devices that are missing or are not ttys, and
// descriptor hygiene over many opens.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "port_on_pty.h"
#include "serial/port_texts.h"

namespace {

// A child process that runs `body`, reports its result through a pipe and
// then stays alive (holding whatever body acquired) until released.
class CChild {
 public:
  explicit CChild(const std::function<int()>& body) {
    if (pipe2(m_report, O_CLOEXEC) != 0 || pipe2(m_release, O_CLOEXEC) != 0)
      return;
    m_pid = fork();
    if (m_pid == 0) {
      close(m_report[0]);
      close(m_release[1]);
      const int result = body();
      (void)!write(m_report[1], &result, sizeof result);
      char c;
      (void)!read(m_release[0], &c, 1);  // returns when the parent closes it
      _exit(0);
    }
    close(m_report[1]);
    close(m_release[0]);
    m_report[1] = m_release[0] = -1;
  }

  // The child's result; -1 when none came.
  int Report() {
    int result = -1;
    pollfd pfd{m_report[0], POLLIN, 0};
    if (m_pid > 0 && poll(&pfd, 1, 5000) == 1 &&
        read(m_report[0], &result, sizeof result) != sizeof result)
      result = -1;
    return result;
  }

  // Releases the child and waits until it has exited.
  ~CChild() {
    for (int fd : {m_report[0], m_report[1], m_release[0], m_release[1]})
      if (fd >= 0) close(fd);
    if (m_pid <= 0) return;
    for (int i = 0; i < 500; ++i) {
      if (waitpid(m_pid, nullptr, WNOHANG) == m_pid) return;
      usleep(10000);
    }
    kill(m_pid, SIGKILL);  // our own child, stuck
    waitpid(m_pid, nullptr, 0);
  }

 private:
  int m_report[2] = {-1, -1};
  int m_release[2] = {-1, -1};
  pid_t m_pid = -1;
};

HANDLE OpenCom3(ISerialOps& ops) {
  return ops.OpenComm("COM3", GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING,
                      FILE_FLAG_OVERLAPPED);
}

// ---------------------------------------------------------------------------
// Rate and framing as the far end reads them back.

struct RateCase {
  DWORD rate;
  speed_t macro;  // the rate's B constant, B0 when termios has none
};

class LineRate : public PortOnPty,
                 public ::testing::WithParamInterface<RateCase> {};

TEST_P(LineRate, OpenSetsRateAndRawEightNOne) {
  const RateCase c = GetParam();
  // Start from a cooked line at another rate, with two stop bits and
  // hang-up on close, so that every setting Open makes is visible.
  ASSERT_TRUE(pty.ChangeSlaveSettings([](termios& t) {
    cfsetspeed(&t, B2400);
    t.c_cflag |= CSTOPB | HUPCL;
    t.c_lflag |= ICANON | ECHO | ISIG;
    t.c_oflag |= OPOST;
    t.c_iflag |= ICRNL;
  }));

  port.m_nBaudRate = c.rate;
  ASSERT_TRUE(port.Open()) << port.m_strError;

  EXPECT_EQ(pty.SlaveRate(), c.rate);
  termios t{};
  ASSERT_TRUE(pty.SlaveSettings(&t));
  if (c.macro != B0) {
    EXPECT_EQ(cfgetospeed(&t), c.macro);
  }
  EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB | HUPCL), 0u);
  EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));
  EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
  EXPECT_EQ(t.c_oflag & OPOST, 0u);
  EXPECT_EQ(t.c_iflag & ICRNL, 0u);
}

INSTANTIATE_TEST_SUITE_P(Rates, LineRate,
                         ::testing::Values(RateCase{9600, B9600},
                                           RateCase{14400, B0},
                                           RateCase{28800, B0},
                                           RateCase{115200, B115200}),
                         [](const auto& info) {
                           return std::to_string(info.param.rate);
                         });

TEST_F(PortOnPty, ReopenAppliesTheNewRate) {
  ASSERT_TRUE(port.Open()) << port.m_strError;
  EXPECT_EQ(pty.SlaveRate(), 9600u);
  port.Close();
  port.m_nBaudRate = 28800;
  ASSERT_TRUE(port.Open()) << port.m_strError;
  EXPECT_EQ(pty.SlaveRate(), 28800u);
}

// ---------------------------------------------------------------------------
// Flow control stays as the port had it.

struct FlowCase {
  const char* name;
  tcflag_t cflag;  // of CRTSCTS
  tcflag_t iflag;  // of IXON | IXOFF
};

class FlowControl : public PortOnPty,
                    public ::testing::WithParamInterface<FlowCase> {};

// Hardware flow control stays as the port had it; software flow control is
// off while we hold the port, as on a raw line, also while it is closed, and
// the line is put back as it was when we let it go.
TEST_P(FlowControl, HardwareSurvivesOpenSoftwareIsOffUntilLetGo) {
  const FlowCase c = GetParam();
  ASSERT_TRUE(pty.ChangeSlaveSettings([&](termios& t) {
    t.c_cflag = (t.c_cflag & ~CRTSCTS) | c.cflag;
    t.c_iflag = (t.c_iflag & ~(IXON | IXOFF)) | c.iflag;
    t.c_cc[VSTART] = 0x05;  // not the defaults, so that a reset shows
    t.c_cc[VSTOP] = 0x06;
  }));

  ASSERT_TRUE(port.Open()) << port.m_strError;

  termios t{};
  ASSERT_TRUE(pty.SlaveSettings(&t));
  EXPECT_EQ(t.c_cflag & CRTSCTS, c.cflag);
  EXPECT_EQ(t.c_iflag & (IXON | IXOFF | IXANY), 0u);
  EXPECT_EQ(t.c_cc[VSTART], 0x05);
  EXPECT_EQ(t.c_cc[VSTOP], 0x06);

  port.Close();
  ASSERT_TRUE(pty.SlaveSettings(&t));
  EXPECT_EQ(t.c_iflag & (IXON | IXOFF | IXANY), 0u) << "still ours when closed";
  ops.ReleaseLocks();
  ASSERT_TRUE(pty.SlaveSettings(&t));
  EXPECT_EQ(t.c_cflag & CRTSCTS, c.cflag);
  EXPECT_EQ(t.c_iflag & (IXON | IXOFF), c.iflag);
}

INSTANTIATE_TEST_SUITE_P(
    Settings, FlowControl,
    ::testing::Values(FlowCase{"RtsCts", CRTSCTS, 0},
                      FlowCase{"XonXoff", 0, IXON | IXOFF},
                      FlowCase{"OutputXonOnly", 0, IXON},
                      FlowCase{"None", 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// The line is ours from the first open to the end of the run: no hang-up on
// close, nothing put back between the closes of the probe walk and the rate
// switch (on a real UART, putting HUPCL back before a close drops DTR), and
// the port's own settings back once the operations let it go, however that
// end comes.

enum class RunEnd {
  kReleasedWhenClosed,
  kReleasedWhileOpen,
  kDestroyedWhileOpen,
  kDestroyedWhenClosed,
};

class LineHeldForTheRun : public PortOnPty,
                          public ::testing::WithParamInterface<RunEnd> {};

TEST_P(LineHeldForTheRun, NoHangUpOnCloseUntilTheRunEndsThenTheLineIsBack) {
  // The port's own settings: a cooked line with hang-up on close, as a
  // Linux ttyS starts, at a rate and framing of its own.
  ASSERT_TRUE(pty.ChangeSlaveSettings([](termios& t) {
    cfsetspeed(&t, B2400);
    t.c_cflag |= CSTOPB | HUPCL;
    t.c_lflag |= ICANON | ECHO;
    t.c_iflag |= IXON | ICRNL;
  }));
  termios own{};
  ASSERT_TRUE(pty.SlaveSettings(&own));

  auto runOps = std::make_unique<CPosixSerialOps>();
  runOps->BindPort(kPort, pty.SlavePath());
  auto run = std::make_unique<CComPort>(kPort, 9600, *runOps);
  auto expectOurs = [&](unsigned rate, const char* when) {
    termios t{};
    ASSERT_TRUE(pty.SlaveSettings(&t));
    EXPECT_EQ(t.c_cflag & (HUPCL | CSTOPB), 0u) << when;
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO), 0u) << when;
    EXPECT_EQ(pty.SlaveRate(), rate) << when;
  };

  // The walk: one rate, closed, the next; then the rate switch.
  ASSERT_TRUE(run->Open()) << run->m_strError;
  expectOurs(9600, "open");
  run->Close();
  expectOurs(9600, "closed after the first rate");
  run->m_nBaudRate = 28800;
  ASSERT_TRUE(run->Open()) << run->m_strError;
  run->Close();
  expectOurs(28800, "closed after the second rate");
  run->m_nBaudRate = 4800;
  ASSERT_TRUE(run->Open()) << run->m_strError;

  CPosixSerialOps otherOps;
  otherOps.BindPort(kPort, pty.SlavePath());
  CComPort other(kPort, 9600, otherOps);
  switch (GetParam()) {
    case RunEnd::kReleasedWhenClosed:
      run->Close();
      runOps->ReleaseLocks();
      break;
    case RunEnd::kReleasedWhileOpen:
      runOps->ReleaseLocks();
      expectOurs(4800, "released, still open");
      EXPECT_FALSE(other.Open()) << "still ours while open";
      run->Close();
      break;
    case RunEnd::kDestroyedWhileOpen:
      run.reset();  // the connection first, as its owner would
      runOps.reset();
      break;
    case RunEnd::kDestroyedWhenClosed:
      run->Close();
      expectOurs(4800, "closed after the switch");
      run.reset();
      runOps.reset();
      break;
  }

  termios back{};
  ASSERT_TRUE(pty.SlaveSettings(&back));
  EXPECT_EQ(back.c_cflag, own.c_cflag);
  EXPECT_EQ(back.c_iflag, own.c_iflag);
  EXPECT_EQ(back.c_oflag, own.c_oflag);
  EXPECT_EQ(back.c_lflag, own.c_lflag);
  EXPECT_EQ(pty.SlaveRate(), 2400u);
  EXPECT_TRUE(other.Open()) << "let go: " << other.m_strError;
}

std::string RunEndName(const ::testing::TestParamInfo<RunEnd>& info) {
  static const char* const kNames[] = {"ReleasedWhenClosed", "ReleasedWhileOpen",
                                       "DestroyedWhileOpen", "DestroyedWhenClosed"};
  return kNames[static_cast<int>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(Ends, LineHeldForTheRun,
                         ::testing::Values(RunEnd::kReleasedWhenClosed,
                                           RunEnd::kReleasedWhileOpen,
                                           RunEnd::kDestroyedWhileOpen,
                                           RunEnd::kDestroyedWhenClosed),
                         RunEndName);

// ---------------------------------------------------------------------------
// What the driver refuses.

struct DcbCase {
  const char* name;
  DWORD rate;
  BYTE bits, parity, stop;
  BOOL accepted;
};

class DcbRefusal : public PortOnPty,
                   public ::testing::WithParamInterface<DcbCase> {};

TEST_P(DcbRefusal, SetStateReportsWhatTheDriverDidNotTake) {
  const DcbCase c = GetParam();
  const HANDLE h = OpenCom3(ops);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DCB dcb{};
  ASSERT_TRUE(ops.GetState(h, &dcb));
  dcb.BaudRate = c.rate;
  dcb.ByteSize = c.bits;
  dcb.Parity = c.parity;
  dcb.StopBits = c.stop;
  EXPECT_EQ(ops.SetState(h, &dcb), c.accepted);
  if (c.accepted) {
    termios t{};
    ASSERT_TRUE(pty.SlaveSettings(&t));
    EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.stop == TWOSTOPBITS);
  }
  EXPECT_TRUE(ops.CloseOne(h));
}

INSTANTIATE_TEST_SUITE_P(
    Dcbs, DcbRefusal,
    ::testing::Values(
        DcbCase{"TwoStopBits", 9600, 8, NOPARITY, TWOSTOPBITS, TRUE},
        // A pseudo-terminal forces 8 bits without parity.
        DcbCase{"SevenEvenForcedBack", 9600, 7, EVENPARITY, ONESTOPBIT, FALSE},
        DcbCase{"ZeroRate", 0, 8, NOPARITY, ONESTOPBIT, FALSE},
        DcbCase{"OneAndAHalfStopsWithEightBits", 9600, 8, NOPARITY, 1, FALSE},
        DcbCase{"NineBits", 9600, 9, NOPARITY, ONESTOPBIT, FALSE}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Exclusive access.

TEST_F(PortOnPty, SecondOpenerInTheSameProcessIsRefused) {
  ASSERT_TRUE(port.Open()) << port.m_strError;

  CComPort sameOps(kPort, 9600, ops);
  EXPECT_FALSE(sameOps.Open());
  EXPECT_EQ(sameOps.m_strError, velmo::serial::kOpen);

  CPosixSerialOps otherOps;
  otherOps.BindPort(kPort, pty.SlavePath());
  CComPort other(kPort, 9600, otherOps);
  EXPECT_FALSE(other.Open());
  EXPECT_EQ(other.m_strError, velmo::serial::kOpen);
  EXPECT_EQ(other.m_nSystemError, static_cast<DWORD>(EBUSY));
  EXPECT_EQ(otherOps.BusyHolder(), getpid());

  // The refused openers did not disturb the connection.
  EXPECT_TRUE(port.WriteTimed(port.m_hPort, "x", 1, port.m_ov, 1000));
  EXPECT_EQ(pty.Receive(1, 1000), "x");

  // Closed, the port is still ours until the operations let it go.
  port.Close();
  EXPECT_FALSE(other.Open());
  ops.ReleaseLocks();
  EXPECT_TRUE(other.Open()) << other.m_strError;
}

TEST_F(PortOnPty, OpenersInOtherProcessesAreRefused) {
  const std::string path = pty.SlavePath();
  auto holdPort = [path] {
    // Never freed: the port stays open until the child exits.
    auto* held = new CPosixSerialOps;
    held->BindPort(kPort, path);
    return OpenCom3(*held) != INVALID_HANDLE_VALUE ? 1 : 0;
  };
  auto tryPort = [path] {
    CPosixSerialOps mine;
    mine.BindPort(kPort, path);
    const HANDLE h = OpenCom3(mine);
    if (h == INVALID_HANDLE_VALUE) return 0;
    mine.CloseOne(h);
    return 1;
  };

  {
    CChild holder(holdPort);
    ASSERT_EQ(holder.Report(), 1);
    EXPECT_FALSE(port.Open());
    EXPECT_EQ(port.m_strError, velmo::serial::kOpen);
  }  // the holder has exited: its lock is stale and is taken over
  ASSERT_TRUE(port.Open()) << port.m_strError;
  EXPECT_EQ(CChild(tryPort).Report(), 0);
  port.Close();
  EXPECT_EQ(CChild(tryPort).Report(), 0) << "closed, but still ours";
  ops.ReleaseLocks();
  EXPECT_EQ(CChild(tryPort).Report(), 1);
}

// Programs that take no lock are kept out by the tty's exclusive mode, and
// let in again once the port is closed. Root passes exclusive mode, so the
// child drops to an ordinary user.
TEST_F(PortOnPty, ExclusiveModeKeepsOutOpenersThatTakeNoLock) {
  const std::string path = pty.SlavePath();
  if (geteuid() == 0) {
    ASSERT_EQ(chmod(path.c_str(), 0666), 0);
  }
  constexpr int kNoUser = -2;
  auto plainOpen = [path] {
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
      return kNoUser;
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return errno;
    close(fd);
    return 0;
  };

  ASSERT_TRUE(port.Open()) << port.m_strError;
  const int whileOpen = CChild(plainOpen).Report();
  if (whileOpen == kNoUser) GTEST_SKIP() << "cannot switch to an ordinary user";
  EXPECT_EQ(whileOpen, EBUSY);
  port.Close();
  EXPECT_EQ(CChild(plainOpen).Report(), 0);
}

// ---------------------------------------------------------------------------
// Devices that are missing or are not ttys.

class NotATty : public PortOnPty,
                public ::testing::WithParamInterface<const char*> {};

TEST_P(NotATty, FailsReadingTheDcbAndKeepsNoDescriptor) {
  std::string path = GetParam();
  if (path.empty()) {  // a regular file of our own
    char name[] = "/tmp/velmo-not-a-tty-XXXXXX";
    const int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    close(fd);
    path = name;
  }
  ops.BindPort(kPort, path);
  const int before = OpenDescriptorCount();

  // Twice: a lock left behind would turn the second into an open failure.
  for (int attempt = 0; attempt < 2; ++attempt) {
    EXPECT_FALSE(port.Open());
    EXPECT_EQ(port.m_strError, velmo::serial::kReadDcb);
    EXPECT_EQ(port.m_hPort, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(port.m_bOpen);
  }
  EXPECT_EQ(OpenDescriptorCount(), before);
  if (path != GetParam()) unlink(path.c_str());
}

INSTANTIATE_TEST_SUITE_P(Files, NotATty, ::testing::Values("", "/dev/null"),
                         [](const auto& info) {
                           return std::string(*info.param ? "DevNull"
                                                          : "RegularFile");
                         });

TEST_F(PortOnPty, MissingOrUnopenableDeviceFailsTheOpen) {
  for (const char* path : {"/nonexistent/ttyUSB9", "/tmp"}) {
    ops.BindPort(kPort, path);
    EXPECT_FALSE(port.Open()) << path;
    EXPECT_EQ(port.m_strError, velmo::serial::kOpen) << path;
  }
}

TEST(PosixPortNames, MapToDevicePaths) {
  CPosixSerialOps ops;
  ops.BindPort(7, "/dev/ttyUSB0");
  const struct {
    const char* name;
    const char* path;
  } cases[] = {
      {"COM1", "/dev/ttyS0"},
      {"COM9", "/dev/ttyS8"},
      {"com3", "/dev/ttyS2"},
      {"\\\\.\\COM3", "/dev/ttyS2"},
      {"\\\\.\\COM10", "/dev/ttyS9"},
      {"\\\\.\\COM255", "/dev/ttyS254"},
      {"COM7", "/dev/ttyUSB0"},
      // Windows reaches ports from 10 up only through the device namespace.
      {"COM10", ""},
      {"COM0", ""},
      {"COM03", ""},
      {"\\\\.\\COM256", ""},
      {"\\\\.\\COM1000", ""},
      {"COM3 ", ""},
      {"COM", ""},
      {"LPT1", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ops.DevicePath(c.name), c.path) << c.name;
  EXPECT_EQ(ops.DevicePath(nullptr), "");

  ops.BindPort(7, "");  // unbinds
  EXPECT_EQ(ops.DevicePath("COM7"), "/dev/ttyS6");
}

// ---------------------------------------------------------------------------
// Many opens and closes, through the device-namespace name.

TEST_F(PortOnPty, TenThousandOpenCloseCyclesLeaveNoDescriptor) {
  constexpr BYTE kHighPort = 12;
  ops.BindPort(kHighPort, pty.SlavePath());
  CComPort high(kHighPort, 115200, ops);
  const int before = OpenDescriptorCount();
  for (int i = 0; i < 10000; ++i) {
    ASSERT_TRUE(high.Open()) << "cycle " << i << ": " << high.m_strError;
    high.Close();
  }
  EXPECT_EQ(OpenDescriptorCount(), before);
  // Nothing is left holding the port either.
  EXPECT_TRUE(port.Open()) << port.m_strError;
}

}  // namespace
