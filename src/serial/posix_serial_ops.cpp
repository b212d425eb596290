#include "serial/posix_serial_ops.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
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
  // An open tty; its descriptor is the channel's.
  struct Port {
    termios2 saved;  // the line as it was before we opened it
    bool has_saved;
  };

  FdTransfers transfers;
  std::map<HANDLE, Port> ports;  // by channel handle
  std::map<std::string, std::unique_ptr<CPortLock>> locks;  // by device

  int Fd(HANDLE port) const { return transfers.Channel(port)->Fd(); }

  // Drops unsent bytes (close() would otherwise wait for them to drain, up
  // to 30 s), puts the line back as we found it, leaves the tty as others
  // may open it, and closes it.
  bool Close(HANDLE handle) {
    auto p = ports.find(handle);
    const std::unique_ptr<FdChannel> channel = transfers.RemoveChannel(handle);
    const int fd = channel->Fd();
    ioctl(fd, TCFLSH, TCOFLUSH);
    if (p->second.has_saved) ioctl(fd, TCSETS2, &p->second.saved);
    ioctl(fd, TIOCNXCL);
    ports.erase(p);
    // Linux releases the descriptor even when close() reports an error, so
    // the handle is gone either way; never close it twice.
    return ::close(fd) == 0 || errno == EINTR;
  }
};

CPosixSerialOps::CPosixSerialOps() : m_impl(std::make_unique<Impl>()) {}

CPosixSerialOps::~CPosixSerialOps() {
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
  std::unique_ptr<CPortLock>& lock = m_impl->locks[real];
  if (!lock) {
    auto fresh = std::make_unique<CPortLock>();
    pid_t holder = 0;
    if (fresh->Acquire(real, &holder) == CPortLock::Result::kBusy) {
      m_impl->locks.erase(real);
      m_busyHolder = holder;
      Fail(EBUSY);
      return INVALID_HANDLE_VALUE;
    }
    lock = std::move(fresh);  // kept also when no lock could be made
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
  Impl::Port port{termios2{}, false};
  port.has_saved = GetTermios(fd, &port.saved);
  ioctl(fd, TIOCEXCL);  // fails on what is not a tty; GetState reports that

  const HANDLE handle = m_impl->transfers.AddChannel(std::make_unique<FdChannel>(fd));
  m_impl->ports[handle] = port;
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
  const int queue = rx && tx ? TCIOFLUSH : rx ? TCIFLUSH : TCOFLUSH;
  return ioctl(m_impl->Fd(port), TCFLSH, queue) == 0 ? TRUE : FALSE;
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

void CPosixSerialOps::ReleaseLocks() { m_impl->locks.clear(); }

std::unique_ptr<ISerialOps> MakeNativeSerialOps() {
  return std::make_unique<CPosixSerialOps>();
}
