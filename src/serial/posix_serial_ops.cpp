#include "serial/posix_serial_ops.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

#include "serial/fd_transfer.h"
#include "serial/port_lock.h"
#include "serial/termios_mapping.h"

using velmo::serial::FdChannel;
using velmo::serial::FdTransfers;

namespace {

bool GetTermios(int fd, termios2* t) { return ioctl(fd, TCGETS2, t) == 0; }

// Raises or lowers modem-control lines. A pseudo-terminal has none and
// refuses the request; that is not a failure.
bool ChangeLines(int fd, unsigned long request, int lines) {
  if (lines == 0 || ioctl(fd, request, &lines) == 0) return true;
  return errno == EINVAL || errno == ENOTTY;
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
    if (digits == 3 || !std::isdigit(static_cast<unsigned char>(*name))) return 0;
    n = n * 10 + (*name - '0');
  }
  if (n > 255) return 0;
  if (n >= 10 && !device_namespace) return 0;
  return n;
}

}  // namespace

struct CPosixSerialOps::Impl {
  // A device this object has opened: locked, and with the line settings it
  // had before our first open, from that open until the object lets it go,
  // also while it is closed (between probe rates, around the rate switch).
  // While we hold it, hang-up on close is off: on a real UART, closing with
  // HUPCL (the Linux default for ttyS) drops DTR, and a modem set to hang up
  // or reset on DTR loss would see every close of the run. The settings are
  // put back, HUPCL included, only when the device is let go.
  struct Device {
    std::unique_ptr<CPortLock> lock;
    bool has_saved = false;
    termios2 saved{};
    dev_t rdev = 0;  // the device the settings belong to
    int open_handles = 0;
    bool let_go = false;  // as soon as its last handle is closed
  };
  // An open tty; its descriptor is the channel's.
  struct Port {
    std::string device;
  };

  FdTransfers transfers;
  std::map<HANDLE, Port> ports;          // by channel handle
  std::map<std::string, Device> devices;  // by resolved path

  int Fd(HANDLE port) const { return transfers.Channel(port)->Fd(); }

  // The first bytes of what a receive purge is about to drop, read off the
  // descriptor (it never blocks) before the flush takes the rest.
  static constexpr std::size_t kDroppedKept = 64;
  std::string dropped;
  void KeepDropped(int fd) {
    if (dropped.size() >= kDroppedKept) return;
    char bytes[kDroppedKept];
    const std::size_t room = kDroppedKept - dropped.size();
    const ssize_t n = ::read(fd, bytes, room);
    if (n > 0) dropped.append(bytes, static_cast<std::size_t>(n));
  }

  // The settings of our first open are kept; HUPCL goes off (again, should
  // another program have set it between our opens).
  static void Hold(Device& device, int fd) {
    termios2 t{};
    if (!GetTermios(fd, &t)) return;
    if (!device.has_saved) {
      struct stat st {};
      device.has_saved = true;
      device.saved = t;
      device.rdev = ::fstat(fd, &st) == 0 ? st.st_rdev : 0;
    }
    if (t.c_cflag & HUPCL) {
      t.c_cflag &= ~HUPCL;
      ioctl(fd, TCSETS2, &t);
    }
  }

  // Puts the device's settings back. With no handle open (-1), the device
  // is opened once more for that, and only if it is still the same device;
  // that close then does what the port's own settings say (with HUPCL: drop
  // DTR), which is the end of our use of it.
  static void PutBack(const std::string& path, const Device& device, int open_fd) {
    if (!device.has_saved) return;
    int fd = open_fd;
    if (fd < 0) fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    struct stat st {};
    if (fd >= 0 && ::fstat(fd, &st) == 0 && st.st_rdev == device.rdev)
      ioctl(fd, TCSETS2, &device.saved);
    if (fd >= 0 && fd != open_fd) ::close(fd);
  }

  // Drops unsent bytes (close() would otherwise wait for them to drain, up
  // to 30 s), leaves the tty as others may open it, and closes it. The line
  // settings stay ours, and the lock too, until the device is let go.
  bool Close(HANDLE handle) {
    auto p = ports.find(handle);
    const std::unique_ptr<FdChannel> channel = transfers.RemoveChannel(handle);
    const int fd = channel->Fd();
    ioctl(fd, TCFLSH, TCOFLUSH);
    auto d = devices.find(p->second.device);
    const bool last = d != devices.end() && --d->second.open_handles == 0 && d->second.let_go;
    if (last) PutBack(d->first, d->second, fd);
    ioctl(fd, TIOCNXCL);
    ports.erase(p);
    // Linux releases the descriptor even when close() reports an error, so
    // the handle is gone either way; never close it twice.
    const bool ok = ::close(fd) == 0 || errno == EINTR;
    if (last) devices.erase(d);  // and with it the lock
    return ok;
  }

  // Lets go of every device: at once when none of its handles is open,
  // otherwise as its last handle closes.
  void LetGoAll() {
    for (auto d = devices.begin(); d != devices.end();) {
      if (d->second.open_handles > 0) {
        d->second.let_go = true;
        ++d;
        continue;
      }
      PutBack(d->first, d->second, -1);
      d = devices.erase(d);
    }
  }
};

CPosixSerialOps::CPosixSerialOps() : m_impl(std::make_unique<Impl>()) {}

CPosixSerialOps::~CPosixSerialOps() {
  m_impl->LetGoAll();
  while (!m_impl->ports.empty()) m_impl->Close(m_impl->ports.begin()->first);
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
  if (m_impl->transfers.CancelRequested()) {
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
  Impl::Device& device = m_impl->devices[real];
  if (!device.lock) {
    auto fresh = std::make_unique<CPortLock>();
    pid_t holder = 0;
    if (fresh->Acquire(path, real, &holder) == CPortLock::Result::kBusy) {
      m_impl->devices.erase(real);
      m_busyHolder = holder;
      Fail(EBUSY);
      return INVALID_HANDLE_VALUE;
    }
    const std::string warning = fresh->Warning(path);
    if (!warning.empty()) {
      m_warnings.push_back(warning);
      SetWarningSink(std::move(m_warningSink));
    }
    device.lock = std::move(fresh);  // kept also when no lock could be made
  }

  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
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
  Impl::Hold(device, fd);  // not a tty: nothing to hold; GetState reports it
  ioctl(fd, TIOCEXCL);

  const HANDLE handle = m_impl->transfers.AddChannel(std::make_unique<FdChannel>(fd));
  m_impl->ports[handle] = Impl::Port{real};
  ++device.open_handles;
  return handle;
}

BOOL CPosixSerialOps::GetState(HANDLE port, DCB* dcb) {
  if (m_impl->ports.count(port) == 0 || dcb == nullptr) return FALSE;
  const int fd = m_impl->Fd(port);
  termios2 t{};
  if (!GetTermios(fd, &t)) return Fail(errno);
  // The output lines as they are now; a pseudo-terminal has none and
  // reports them as raised.
  int lines = TIOCM_DTR | TIOCM_RTS;
  if (ioctl(fd, TIOCMGET, &lines) != 0) lines = TIOCM_DTR | TIOCM_RTS;
  *dcb = velmo::serial::DcbFrom(t, lines);
  return TRUE;
}

BOOL CPosixSerialOps::SetState(HANDLE port, const DCB* dcb) {
  if (m_impl->ports.count(port) == 0 || dcb == nullptr) return FALSE;
  if (!velmo::serial::TermiosCanDo(*dcb)) return Fail(EINVAL);
  const int fd = m_impl->Fd(port);
  termios2 now{};
  if (!GetTermios(fd, &now)) return Fail(errno);
  const termios2 asked = velmo::serial::TermiosFor(*dcb, now);
  if (ioctl(fd, TCSETS2, &asked) != 0) return Fail(errno);
  // The driver applies what it can and says nothing about the rest: read
  // back and refuse a rate or framing it did not take.
  if (!GetTermios(fd, &now)) return Fail(errno);
  if (!velmo::serial::DriverTook(asked, now)) return Fail(EINVAL);

  const velmo::serial::LineChanges lines = velmo::serial::LinesFor(*dcb);
  if (!ChangeLines(fd, TIOCMBIS, lines.raise) || !ChangeLines(fd, TIOCMBIC, lines.lower))
    return Fail(errno);
  return TRUE;
}

BOOL CPosixSerialOps::SetTimeouts(HANDLE port, const COMMTIMEOUTS* timeouts) {
  if (m_impl->ports.count(port) == 0 || timeouts == nullptr) return FALSE;
  return m_impl->transfers.SetTimeouts(port, *timeouts) ? TRUE : FALSE;
}

HANDLE CPosixSerialOps::CreateManualEvent() {
  return m_impl->transfers.CreateManualEvent();
}

void CPosixSerialOps::ResetSignal(HANDLE event) { m_impl->transfers.ResetSignal(event); }

void CPosixSerialOps::StartWrite(HANDLE port, const void* data, DWORD count,
                                 OVERLAPPED* ov) {
  m_impl->transfers.StartWrite(port, data, count, ov);
}

void CPosixSerialOps::StartRead(HANDLE port, void* data, DWORD count, OVERLAPPED* ov) {
  m_impl->transfers.StartRead(port, data, count, ov);
}

DWORD CPosixSerialOps::Wait(HANDLE event, DWORD timeout_ms) {
  return m_impl->transfers.Wait(event, timeout_ms);
}

BOOL CPosixSerialOps::GetResult(HANDLE port, OVERLAPPED* ov, DWORD* transferred) {
  return m_impl->transfers.GetResult(port, ov, transferred) ? TRUE : FALSE;
}

void CPosixSerialOps::CancelAndWait(HANDLE port, OVERLAPPED* ov) {
  m_impl->transfers.CancelAndWait(port, ov);
}

BOOL CPosixSerialOps::PurgeQueues(HANDLE port, DWORD flags) {
  constexpr DWORD kKnown = PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR;
  if (m_impl->ports.count(port) == 0 || (flags & ~kKnown) != 0) return FALSE;
  m_impl->transfers.AbortTransfers(port, (flags & PURGE_RXABORT) != 0,
                                   (flags & PURGE_TXABORT) != 0);
  const bool rx = (flags & PURGE_RXCLEAR) != 0;
  const bool tx = (flags & PURGE_TXCLEAR) != 0;
  if (!rx && !tx) return TRUE;
  const int fd = m_impl->Fd(port);
  if (rx) m_impl->KeepDropped(fd);
  const int queue = rx && tx ? TCIOFLUSH : rx ? TCIFLUSH : TCOFLUSH;
  return ioctl(fd, TCFLSH, queue) == 0 ? TRUE : FALSE;
}

std::string CPosixSerialOps::TakeDroppedInput() {
  std::string dropped;
  dropped.swap(m_impl->dropped);
  return dropped;
}

BOOL CPosixSerialOps::CloseOne(HANDLE handle) {
  if (m_impl->ports.count(handle) != 0) return m_impl->Close(handle) ? TRUE : FALSE;
  return m_impl->transfers.CloseEvent(handle) ? TRUE : FALSE;
}

void CPosixSerialOps::Pause(DWORD ms) { m_impl->transfers.Pause(ms); }

std::uint64_t CPosixSerialOps::NowMs() { return FdTransfers::NowMs(); }

void CPosixSerialOps::SetCancelFd(int fd) { m_impl->transfers.SetCancelFd(fd); }

DWORD CPosixSerialOps::Fail(int error) {
  m_lastError = static_cast<DWORD>(error);
  return FALSE;
}

void CPosixSerialOps::ReleaseLocks() { m_impl->LetGoAll(); }

void CPosixSerialOps::SetWarningSink(std::function<void(const std::string&)> sink) {
  m_warningSink = std::move(sink);
  if (!m_warningSink) return;
  for (const std::string& warning : m_warnings) m_warningSink(warning);
  m_warnings.clear();
}

std::unique_ptr<ISerialOps> MakeNativeSerialOps() {
  return std::make_unique<CPosixSerialOps>();
}
