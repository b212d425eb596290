// Serial operations on termios, for Linux.
//
// There are no threads: a started transfer is only recorded, and its bytes
// move while the caller waits on its event (Wait), on poll() with the time
// left. The kernel's termios2 interface is used throughout, so that rates
// without a termios code (14400, 28800) can be set too (BOTHER); glibc's
// <termios.h> would clash with it and is not included.
#include "serial/posix_serial_ops.h"

#include "serial/port_lock.h"

#include <asm/termbits.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

constexpr DWORD kInfinite = 0xFFFFFFFFu;  // INFINITE of the Windows API
constexpr DWORD kMaxDword = 0xFFFFFFFFu;
// DCB values the portable header leaves out.
constexpr BYTE kMarkParity = 3;
constexpr BYTE kSpaceParity = 4;
constexpr BYTE kOne5StopBits = 1;
// A driver that sets a rate further off than this has refused it: beyond
// about 2 % the far end no longer frames the bytes right.
constexpr std::int64_t kRateTolerancePercent = 2;

using Nanos = std::int64_t;
constexpr Nanos kNanosPerMs = 1000000;

Nanos MonotonicNow() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<Nanos>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Sleeps until the monotonic clock reaches `until`; a signal does not cut
// the sleep short.
void SleepUntil(Nanos until) {
  timespec ts{};
  ts.tv_sec = static_cast<time_t>(until / 1000000000);
  ts.tv_nsec = static_cast<long>(until % 1000000000);
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) ==
         EINTR) {
  }
}

// poll() time-out for a wake-up at `until`, rounded up so that poll does not
// return just before the deadline and make the caller spin.
int PollTimeout(Nanos until, Nanos now) {
  if (until <= now) return 0;
  const Nanos ms = (until - now + kNanosPerMs - 1) / kNanosPerMs;
  return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

bool GetTermios(int fd, termios2* t) { return ioctl(fd, TCGETS2, t) == 0; }

// The termios code of a standard rate, BOTHER for any other. Standard rates
// keep their code so that programs which only know the codes (stty, a
// glibc cfgetospeed) read the line right after us.
tcflag_t SpeedCode(DWORD rate) {
  static constexpr struct {
    DWORD rate;
    tcflag_t code;
  } kStandard[] = {
      {50, B50},         {75, B75},         {110, B110},
      {134, B134},       {150, B150},       {200, B200},
      {300, B300},       {600, B600},       {1200, B1200},
      {1800, B1800},     {2400, B2400},     {4800, B4800},
      {9600, B9600},     {19200, B19200},   {38400, B38400},
      {57600, B57600},   {115200, B115200}, {230400, B230400},
      {460800, B460800}, {500000, B500000}, {576000, B576000},
      {921600, B921600}, {1000000, B1000000}, {1152000, B1152000},
      {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000},
      {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000},
  };
  for (const auto& s : kStandard)
    if (s.rate == rate) return s.code;
  return BOTHER;
}

// Raises or lowers modem-control lines. A pseudo-terminal has none and
// refuses the request; that is not a failure.
bool ChangeLines(int fd, unsigned long request, int lines) {
  if (lines == 0 || ioctl(fd, request, &lines) == 0) return true;
  return errno == EINVAL || errno == ENOTTY;
}

tcflag_t SizeFlag(BYTE bits) {
  switch (bits) {
    case 5: return CS5;
    case 6: return CS6;
    case 7: return CS7;
    default: return CS8;
  }
}

BYTE SizeOf(tcflag_t cflag) {
  switch (cflag & CSIZE) {
    case CS5: return 5;
    case CS6: return 6;
    case CS7: return 7;
    default: return 8;
  }
}

tcflag_t ParityFlags(BYTE parity) {
  switch (parity) {
    case ODDPARITY: return PARENB | PARODD;
    case EVENPARITY: return PARENB;
    case kMarkParity: return PARENB | CMSPAR | PARODD;
    case kSpaceParity: return PARENB | CMSPAR;
    default: return 0;
  }
}

BYTE ParityOf(tcflag_t cflag) {
  if (!(cflag & PARENB)) return NOPARITY;
  if (cflag & CMSPAR) return (cflag & PARODD) ? kMarkParity : kSpaceParity;
  return (cflag & PARODD) ? ODDPARITY : EVENPARITY;
}

// What a DCB asks for that this driver interface cannot do, or that makes
// no sense: refused, as the Windows driver refuses it.
bool Supported(const DCB& d) {
  if (d.BaudRate == 0) return false;  // B0 would hang up the line
  if (d.ByteSize < 5 || d.ByteSize > 8) return false;
  if (d.Parity > kSpaceParity) return false;
  // CSTOPB gives 1.5 stop bits with 5 data bits and 2 with more.
  switch (d.StopBits) {
    case ONESTOPBIT: break;
    case kOne5StopBits: if (d.ByteSize != 5) return false; break;
    case TWOSTOPBITS: if (d.ByteSize == 5) return false; break;
    default: return false;
  }
  if (d.fOutxDsrFlow || d.fDtrControl == DTR_CONTROL_HANDSHAKE ||
      d.fRtsControl == RTS_CONTROL_TOGGLE)
    return false;  // no DSR handshake or RTS toggling in termios
  return true;
}

bool RateClose(std::int64_t got, std::int64_t wanted) {
  return std::llabs(got - wanted) * 100 <= wanted * kRateTolerancePercent;
}

// Parses "COMn" (n 1..9) or "\\.\COMn" (n 1..255), the names Windows
// accepts; 0 for anything else.
int PortNumber(const char* name) {
  if (name == nullptr) return 0;
  bool device_namespace = false;
  if (std::strncmp(name, "\\\\.\\", 4) == 0) {
    device_namespace = true;
    name += 4;
  }
  for (const char* p = "COM"; *p; ++p, ++name)
    if (std::toupper(static_cast<unsigned char>(*name)) != *p) return 0;
  if (*name < '1' || *name > '9') return 0;  // also no leading zero
  int n = 0;
  for (int digits = 0; *name; ++name, ++digits) {
    if (digits == 3 || !std::isdigit(static_cast<unsigned char>(*name)))
      return 0;
    n = n * 10 + (*name - '0');
  }
  if (n > 255) return 0;
  if (n >= 10 && !device_namespace) return 0;
  return n;
}

}  // namespace

struct CPosixSerialOps::Impl {
  struct Port {
    int fd;
    COMMTIMEOUTS timeouts;
    termios2 saved;  // the line as it was before we opened it
    bool has_saved;
  };

  enum class State { kPending, kDone, kFailed };

  struct Request {
    HANDLE port;
    HANDLE event;
    bool write;
    unsigned char* data;
    DWORD count;
    DWORD done;
    State state;
    // Limits from COMMTIMEOUTS; when one is reached the transfer completes
    // successfully with the bytes moved so far, as on Windows.
    bool has_total;
    Nanos total_deadline;
    Nanos interval;  // reads: longest gap between two bytes; 0 = none
    bool immediate;  // reads: take what is there and complete at once
    Nanos last_byte;
  };

  std::map<HANDLE, Port> ports;
  std::map<HANDLE, bool> events;  // handle -> signalled
  std::map<OVERLAPPED*, Request> requests;
  std::map<std::string, std::unique_ptr<CPortLock>> locks;  // by device
  std::uintptr_t next_handle = 0x100;
  int cancel_fd = -1;

  bool CancelRequested() const {
    if (cancel_fd < 0) return false;
    pollfd pfd{cancel_fd, POLLIN, 0};
    return ::poll(&pfd, 1, 0) > 0 && (pfd.revents & POLLIN);
  }

  // Sleeps until `until`, or until a cancel is requested.
  void SleepOrCancel(Nanos until) {
    if (cancel_fd < 0) {
      SleepUntil(until);
      return;
    }
    for (;;) {
      const Nanos now = MonotonicNow();
      if (now >= until) return;
      pollfd pfd{cancel_fd, POLLIN, 0};
      const int rc = ::poll(&pfd, 1, PollTimeout(until, now));
      if (rc > 0) return;
    }
  }

  HANDLE NewHandle() {
    next_handle += 4;
    return reinterpret_cast<HANDLE>(next_handle);
  }

  void Signal(HANDLE event) {
    auto it = events.find(event);
    if (it != events.end()) it->second = true;
  }

  void Complete(Request& r, bool ok) {
    r.state = ok ? State::kDone : State::kFailed;
    Signal(r.event);
  }

  Request* PendingFor(HANDLE event) {
    for (auto& entry : requests)
      if (entry.second.state == State::kPending && entry.second.event == event)
        return &entry.second;
    return nullptr;
  }

  void FailPending(HANDLE port, bool reads, bool writes) {
    for (auto& entry : requests) {
      Request& r = entry.second;
      if (r.state == State::kPending && r.port == port &&
          (r.write ? writes : reads))
        Complete(r, false);
    }
  }

  void Start(HANDLE port, void* data, DWORD count, OVERLAPPED* ov,
             bool write) {
    if (ov == nullptr) return;  // nothing to report the outcome through
    Request& r = requests[ov];
    r = Request{port, ov->hEvent, write, static_cast<unsigned char*>(data),
                count, 0, State::kPending, false, 0, 0, false, MonotonicNow()};
    auto p = ports.find(port);
    // One transfer per direction at a time, as the connection uses them.
    if (p == ports.end() || (data == nullptr && count > 0) ||
        HasPendingOther(ov, port, write)) {
      Complete(r, false);
      return;
    }
    if (count == 0) {
      Complete(r, true);
      return;
    }
    const COMMTIMEOUTS& t = p->second.timeouts;
    const std::int64_t multiplier =
        write ? t.WriteTotalTimeoutMultiplier : t.ReadTotalTimeoutMultiplier;
    const std::int64_t constant =
        write ? t.WriteTotalTimeoutConstant : t.ReadTotalTimeoutConstant;
    if (multiplier != 0 || constant != 0) {
      r.has_total = true;
      r.total_deadline = r.last_byte + (multiplier * count + constant) * kNanosPerMs;
    }
    if (!write) {
      if (t.ReadIntervalTimeout == kMaxDword)
        r.immediate = multiplier == 0 && constant == 0;
      else
        r.interval = static_cast<Nanos>(t.ReadIntervalTimeout) * kNanosPerMs;
    }
  }

  bool HasPendingOther(OVERLAPPED* ov, HANDLE port, bool write) const {
    for (const auto& entry : requests)
      if (entry.first != ov && entry.second.state == State::kPending &&
          entry.second.port == port && entry.second.write == write)
        return true;
    return false;
  }

  // Moves what the driver takes or has without blocking, then checks the
  // COMMTIMEOUTS limits. A read that returns 0 is the end of the line
  // (hang-up): with VMIN=1 and O_NONBLOCK "no data yet" is EAGAIN.
  void Step(Request& r, int fd) {
    while (r.done < r.count) {
      const ssize_t n = r.write ? ::write(fd, r.data + r.done, r.count - r.done)
                                : ::read(fd, r.data + r.done, r.count - r.done);
      if (n > 0) {
        r.done += static_cast<DWORD>(n);
        r.last_byte = MonotonicNow();
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      if (n == 0 && r.write) break;  // no room taken: wait for it
      Complete(r, false);          // EOF, EIO and every other error
      return;
    }
    if (r.done == r.count || r.immediate) {
      Complete(r, true);
      return;
    }
    const Nanos now = MonotonicNow();
    if ((r.has_total && now >= r.total_deadline) ||
        (r.interval != 0 && r.done > 0 && now >= r.last_byte + r.interval))
      Complete(r, true);
  }

  // The earliest moment at which the request may complete by a time-out of
  // its own; `fallback` when it has none.
  Nanos OwnDeadline(const Request& r, Nanos fallback) const {
    Nanos until = fallback;
    if (r.has_total && r.total_deadline < until) until = r.total_deadline;
    if (r.interval != 0 && r.done > 0 && r.last_byte + r.interval < until)
      until = r.last_byte + r.interval;
    return until;
  }

  DWORD Drive(Request& r, DWORD timeout_ms) {
    const bool forever = timeout_ms == kInfinite;
    const Nanos deadline =
        MonotonicNow() + static_cast<Nanos>(timeout_ms) * kNanosPerMs;
    bool hung_up = false;
    if (CancelRequested()) {
      Complete(r, false);
      return WAIT_OBJECT_0;
    }
    for (;;) {
      const int fd = ports.at(r.port).fd;
      Step(r, fd);
      if (r.state != State::kPending) return WAIT_OBJECT_0;
      // The line reported an error or a hang-up and the last attempt moved
      // nothing that completes the transfer: it has failed.
      if (hung_up) {
        Complete(r, false);
        return WAIT_OBJECT_0;
      }
      const Nanos now = MonotonicNow();
      if (!forever && now >= deadline) return WAIT_TIMEOUT;

      const Nanos wake = OwnDeadline(r, forever ? INT64_MAX : deadline);
      pollfd pfd[2] = {{fd, static_cast<short>(r.write ? POLLOUT : POLLIN), 0},
                       {cancel_fd, POLLIN, 0}};
      const int rc = ::poll(pfd, cancel_fd >= 0 ? 2 : 1,
                            wake == INT64_MAX ? -1 : PollTimeout(wake, now));
      if (rc < 0) {
        if (errno == EINTR) continue;  // time left is recomputed above
        Complete(r, false);
        return WAIT_OBJECT_0;
      }
      if (cancel_fd >= 0 && (pfd[1].revents & POLLIN)) {
        Complete(r, false);
        return WAIT_OBJECT_0;
      }
      if (rc > 0 && (pfd[0].revents & (POLLERR | POLLHUP | POLLNVAL)))
        hung_up = true;
    }
  }

  void ClosePort(Port& port) {
    // Drop unsent bytes (close() would otherwise wait for them to drain, up
    // to 30 s), put the line back as we found it, and leave the tty as
    // others may open it.
    ioctl(port.fd, TCFLSH, TCOFLUSH);
    if (port.has_saved) ioctl(port.fd, TCSETS2, &port.saved);
    ioctl(port.fd, TIOCNXCL);
  }
};

CPosixSerialOps::CPosixSerialOps() : m_impl(std::make_unique<Impl>()) {}

CPosixSerialOps::~CPosixSerialOps() {
  for (auto& entry : m_impl->ports) {
    m_impl->ClosePort(entry.second);
    ::close(entry.second.fd);
  }
}

void CPosixSerialOps::BindPort(BYTE port, const std::string& path) {
  if (path.empty())
    m_bindings.erase(port);
  else
    m_bindings[port] = path;
}

std::string CPosixSerialOps::DevicePath(LPCSTR name) const {
  const int n = PortNumber(name);
  if (n == 0) return std::string();
  auto it = m_bindings.find(static_cast<BYTE>(n));
  if (it != m_bindings.end()) return it->second;
  return "/dev/ttyS" + std::to_string(n - 1);
}

HANDLE CPosixSerialOps::OpenComm(LPCSTR name, DWORD, DWORD, DWORD disposition,
                                 DWORD) {
  // A device is always opened for reading and writing, exclusively.
  if (disposition != OPEN_EXISTING) return INVALID_HANDLE_VALUE;
  m_busyHolder = 0;
  const std::string path = DevicePath(name);
  if (path.empty()) {
    Fail(ENOENT);
    return INVALID_HANDLE_VALUE;
  }
  if (Cancelled()) {
    Fail(ECANCELED);
    return INVALID_HANDLE_VALUE;
  }

  // The lock file first, before the open raises DTR on a port that another
  // program has; it stays ours until this object lets it go.
  std::string real;
  if (const int error = CPortLock::ResolvePath(path, &real)) {
    Fail(error);
    return INVALID_HANDLE_VALUE;
  }
  std::unique_ptr<CPortLock>& lock = m_impl->locks[real];
  if (!lock) {
    auto fresh = std::make_unique<CPortLock>();
    pid_t holder = 0;
    if (fresh->Acquire(path, real, &holder) == CPortLock::Result::kBusy) {
      m_impl->locks.erase(real);
      m_busyHolder = holder;
      Fail(EBUSY);
      return INVALID_HANDLE_VALUE;
    }
    const std::string warning = fresh->Warning(path);
    if (!warning.empty()) {
      m_warnings.push_back(warning);
      SetWarningSink(std::move(m_warningSink));
    }
    lock = std::move(fresh);  // kept also when no lock could be made
  }

  const int fd =
      ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    Fail(errno);
    return INVALID_HANDLE_VALUE;
  }
  // The lock keeps out every other opener that locks, in this process or
  // another; TIOCEXCL also keeps out those that do not (root excepted).
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    Fail(errno == EWOULDBLOCK ? EBUSY : errno);
    ::close(fd);
    return INVALID_HANDLE_VALUE;
  }
  Impl::Port port{fd, COMMTIMEOUTS{}, termios2{}, false};
  port.has_saved = GetTermios(fd, &port.saved);
  ioctl(fd, TIOCEXCL);  // fails on what is not a tty; GetState reports that

  const HANDLE handle = m_impl->NewHandle();
  m_impl->ports[handle] = port;
  return handle;
}

BOOL CPosixSerialOps::GetState(HANDLE port, DCB* dcb) {
  auto p = m_impl->ports.find(port);
  if (p == m_impl->ports.end() || dcb == nullptr) return FALSE;
  termios2 t{};
  if (!GetTermios(p->second.fd, &t)) return Fail(errno);

  DCB d;
  std::memset(&d, 0, sizeof d);
  d.DCBlength = sizeof d;
  d.BaudRate = t.c_ospeed;
  d.fBinary = 1;
  d.fParity = (t.c_iflag & INPCK) ? 1 : 0;
  d.ByteSize = SizeOf(t.c_cflag);
  d.Parity = ParityOf(t.c_cflag);
  d.StopBits = (t.c_cflag & CSTOPB)
                   ? (d.ByteSize == 5 ? kOne5StopBits : TWOSTOPBITS)
                   : ONESTOPBIT;
  // The output lines as they are now; a pseudo-terminal has none and
  // reports them as raised.
  int lines = TIOCM_DTR | TIOCM_RTS;
  if (ioctl(p->second.fd, TIOCMGET, &lines) != 0) lines = TIOCM_DTR | TIOCM_RTS;
  d.fDtrControl = (lines & TIOCM_DTR) ? DTR_CONTROL_ENABLE : DTR_CONTROL_DISABLE;
  const bool cts_flow = (t.c_cflag & CRTSCTS) != 0;
  d.fOutxCtsFlow = cts_flow ? 1 : 0;
  d.fRtsControl = cts_flow ? RTS_CONTROL_HANDSHAKE
                           : (lines & TIOCM_RTS) ? RTS_CONTROL_ENABLE
                                                 : RTS_CONTROL_DISABLE;
  d.fOutX = (t.c_iflag & IXON) ? 1 : 0;
  d.fInX = (t.c_iflag & IXOFF) ? 1 : 0;
  d.XonChar = static_cast<char>(t.c_cc[VSTART]);
  d.XoffChar = static_cast<char>(t.c_cc[VSTOP]);
  *dcb = d;
  return TRUE;
}

BOOL CPosixSerialOps::SetState(HANDLE port, const DCB* dcb) {
  auto p = m_impl->ports.find(port);
  if (p == m_impl->ports.end() || dcb == nullptr) return FALSE;
  const DCB& d = *dcb;
  if (!Supported(d)) return Fail(EINVAL);
  const int fd = p->second.fd;
  termios2 t{};
  if (!GetTermios(fd, &t)) return Fail(errno);

  // Raw bytes both ways, as on a Windows port: no software flow control,
  // whatever the tty had (Linux ttys start with IXON on, and one XOFF in
  // line noise would stop every later write). Switching IXON off also
  // restarts output that a stray XOFF stopped. Hardware flow control only
  // as the DCB asks, which keeps it as the port had it.
  t.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL |
                 IUCLC | IXON | IXOFF | IXANY | INPCK);
  t.c_oflag &= ~OPOST;
  t.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  // No HUPCL: closing the port must not drop DTR behind the user's back.
  const tcflag_t framing = CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS;
  t.c_cflag &= ~(framing | HUPCL | CBAUD | CIBAUD);
  t.c_cflag |= CLOCAL | CREAD | SpeedCode(d.BaudRate) | SizeFlag(d.ByteSize) |
               ParityFlags(d.Parity);
  if (d.StopBits != ONESTOPBIT) t.c_cflag |= CSTOPB;
  if (d.fOutxCtsFlow || d.fRtsControl == RTS_CONTROL_HANDSHAKE)
    t.c_cflag |= CRTSCTS;
  if (d.fParity && d.Parity != NOPARITY) t.c_iflag |= INPCK;
  // With O_NONBLOCK, VMIN=1 makes "nothing there" EAGAIN; VMIN=0 would make
  // it a 0 that cannot be told from a hang-up.
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  t.c_ospeed = d.BaudRate;
  t.c_ispeed = d.BaudRate;  // CIBAUD clear: input at the output rate
  if (ioctl(fd, TCSETS2, &t) != 0) return Fail(errno);

  // The driver applies what it can and says nothing about the rest: read
  // back and refuse a rate or framing it did not take.
  termios2 now{};
  if (!GetTermios(fd, &now)) return Fail(errno);
  if (!RateClose(now.c_ospeed, d.BaudRate) ||
      (now.c_cflag & framing) != (t.c_cflag & framing))
    return Fail(EINVAL);

  int raise = 0, lower = 0;
  if (d.fDtrControl == DTR_CONTROL_ENABLE) raise |= TIOCM_DTR;
  if (d.fDtrControl == DTR_CONTROL_DISABLE) lower |= TIOCM_DTR;
  if (d.fRtsControl == RTS_CONTROL_ENABLE) raise |= TIOCM_RTS;
  if (d.fRtsControl == RTS_CONTROL_DISABLE) lower |= TIOCM_RTS;
  if (!ChangeLines(fd, TIOCMBIS, raise) || !ChangeLines(fd, TIOCMBIC, lower))
    return Fail(errno);
  return TRUE;
}

BOOL CPosixSerialOps::SetTimeouts(HANDLE port, const COMMTIMEOUTS* timeouts) {
  auto p = m_impl->ports.find(port);
  if (p == m_impl->ports.end() || timeouts == nullptr) return FALSE;
  p->second.timeouts = *timeouts;  // applied by each transfer as it starts
  return TRUE;
}

HANDLE CPosixSerialOps::CreateManualEvent() {
  const HANDLE handle = m_impl->NewHandle();
  m_impl->events[handle] = false;
  return handle;
}

void CPosixSerialOps::ResetSignal(HANDLE event) {
  auto it = m_impl->events.find(event);
  if (it != m_impl->events.end()) it->second = false;
}

void CPosixSerialOps::StartWrite(HANDLE port, const void* data, DWORD count,
                                 OVERLAPPED* ov) {
  m_impl->Start(port, const_cast<void*>(data), count, ov, true);
}

void CPosixSerialOps::StartRead(HANDLE port, void* data, DWORD count,
                                OVERLAPPED* ov) {
  m_impl->Start(port, data, count, ov, false);
}

DWORD CPosixSerialOps::Wait(HANDLE event, DWORD timeout_ms) {
  auto it = m_impl->events.find(event);
  if (it == m_impl->events.end()) return WAIT_FAILED;
  if (it->second) return WAIT_OBJECT_0;
  if (Impl::Request* r = m_impl->PendingFor(event))
    return m_impl->Drive(*r, timeout_ms);
  // Nothing can signal the event while we sleep: there are no threads.
  if (timeout_ms == kInfinite) return WAIT_FAILED;
  Pause(timeout_ms);
  return WAIT_TIMEOUT;
}

BOOL CPosixSerialOps::GetResult(HANDLE port, OVERLAPPED* ov,
                                DWORD* transferred) {
  DWORD done = 0;
  BOOL ok = FALSE;
  auto it = m_impl->requests.find(ov);
  if (it != m_impl->requests.end() && it->second.port == port) {
    done = it->second.done;
    ok = it->second.state == Impl::State::kDone;
  }
  if (transferred != nullptr) *transferred = done;
  return ok;
}

void CPosixSerialOps::CancelAndWait(HANDLE port, OVERLAPPED* ov) {
  // Bytes move only inside Wait, so once marked the request is over; what
  // it did not take stays in the driver for the next read.
  auto it = m_impl->requests.find(ov);
  if (it != m_impl->requests.end() && it->second.port == port &&
      it->second.state == Impl::State::kPending)
    m_impl->Complete(it->second, false);
}

BOOL CPosixSerialOps::PurgeQueues(HANDLE port, DWORD flags) {
  auto p = m_impl->ports.find(port);
  constexpr DWORD kKnown =
      PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR;
  if (p == m_impl->ports.end() || (flags & ~kKnown) != 0) return FALSE;
  m_impl->FailPending(port, (flags & PURGE_RXABORT) != 0,
                      (flags & PURGE_TXABORT) != 0);
  const bool rx = (flags & PURGE_RXCLEAR) != 0;
  const bool tx = (flags & PURGE_TXCLEAR) != 0;
  if (!rx && !tx) return TRUE;
  const int queue = rx && tx ? TCIOFLUSH : rx ? TCIFLUSH : TCOFLUSH;
  return ioctl(p->second.fd, TCFLSH, queue) == 0 ? TRUE : FALSE;
}

BOOL CPosixSerialOps::CloseOne(HANDLE handle) {
  auto p = m_impl->ports.find(handle);
  if (p != m_impl->ports.end()) {
    m_impl->FailPending(handle, true, true);
    for (auto it = m_impl->requests.begin(); it != m_impl->requests.end();)
      it = it->second.port == handle ? m_impl->requests.erase(it) : ++it;
    m_impl->ClosePort(p->second);
    // Linux releases the descriptor even when close() reports an error, so
    // the handle is gone either way; never close it twice.
    const int rc = ::close(p->second.fd);
    const bool ok = rc == 0 || errno == EINTR;
    m_impl->ports.erase(p);
    return ok ? TRUE : FALSE;
  }
  if (m_impl->events.erase(handle) != 0) return TRUE;
  return FALSE;
}

void CPosixSerialOps::Pause(DWORD ms) {
  m_impl->SleepOrCancel(MonotonicNow() + static_cast<Nanos>(ms) * kNanosPerMs);
}

std::uint64_t CPosixSerialOps::NowMs() {
  return static_cast<std::uint64_t>(MonotonicNow() / kNanosPerMs);
}

void CPosixSerialOps::SetCancelFd(int fd) {
  m_cancelFd = fd;
  m_impl->cancel_fd = fd;
}

bool CPosixSerialOps::Cancelled() const { return m_impl->CancelRequested(); }

DWORD CPosixSerialOps::Fail(int error) {
  m_lastError = static_cast<DWORD>(error);
  return FALSE;
}

void CPosixSerialOps::ReleaseLocks() {
  m_impl->locks.clear();
}

void CPosixSerialOps::SetWarningSink(std::function<void(const std::string&)> sink) {
  m_warningSink = std::move(sink);
  if (!m_warningSink) return;
  for (const std::string& warning : m_warnings) m_warningSink(warning);
  m_warnings.clear();
}

std::unique_ptr<ISerialOps> MakeNativeSerialOps() {
  return std::make_unique<CPosixSerialOps>();
}
