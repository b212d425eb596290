// Serial operations on kernel32.
#include <cctype>
#include <map>
#include <string>
#include <vector>

#include "serial/serial_ops.h"

namespace {

// "COM3" and "\\.\COM3" name one port, and so one mutex. The key is the
// port's name in capitals; PortMutexName gives the mutex's name from it.
std::string PortKey(LPCSTR name) {
  std::string port = name ? name : "";
  if (port.rfind("\\\\.\\", 0) == 0) port.erase(0, 4);
  for (char& c : port) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return port;
}

// UTF-16 and terminated, in a vector rather than a std::wstring, whose
// library code would come whole into the console program for this alone.
std::vector<wchar_t> PortMutexName(const std::string& key) {
  static const wchar_t kPrefix[] = L"Global\\VelmoModemConfig.";
  std::vector<wchar_t> wide(kPrefix, kPrefix + sizeof kPrefix / sizeof kPrefix[0] - 1);
  for (char c : key) wide.push_back(static_cast<wchar_t>(static_cast<unsigned char>(c)));
  wide.push_back(L'\0');
  return wide;
}

class CWin32SerialOps : public ISerialOps {
 public:
  ~CWin32SerialOps() override {
    for (auto& entry : m_mutexes) {
      ::ReleaseMutex(entry.second);
      ::CloseHandle(entry.second);
    }
  }

  HANDLE OpenComm(LPCSTR name, DWORD access, DWORD share, DWORD disposition,
                  DWORD flags) override {
    // A named mutex per port keeps it ours for as long as this object
    // lives, also while the connection is closed between two opens.
    if (!HoldPort(name)) return INVALID_HANDLE_VALUE;
    const HANDLE port = ::CreateFileA(name, access, share, nullptr,
                                      disposition, flags, nullptr);
    if (port == INVALID_HANDLE_VALUE) m_lastError = ::GetLastError();
    return port;
  }
  BOOL GetState(HANDLE port, DCB* dcb) override {
    return Checked(::GetCommState(port, dcb));
  }
  BOOL SetState(HANDLE port, const DCB* dcb) override {
    DCB copy = *dcb;
    return Checked(::SetCommState(port, &copy));
  }
  BOOL SetTimeouts(HANDLE port, const COMMTIMEOUTS* timeouts) override {
    COMMTIMEOUTS copy = *timeouts;
    return Checked(::SetCommTimeouts(port, &copy));
  }
  std::uint64_t NowMs() override { return ::GetTickCount64(); }
  DWORD LastSystemError() const override { return m_lastError; }
  HANDLE CreateManualEvent() override {
    return ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  }
  void ResetSignal(HANDLE event) override { ::ResetEvent(event); }

  void StartWrite(HANDLE port, const void* data, DWORD count,
                  OVERLAPPED* ov) override {
    Started(ov, ::WriteFile(port, data, count, nullptr, ov));
  }
  void StartRead(HANDLE port, void* data, DWORD count,
                 OVERLAPPED* ov) override {
    Started(ov, ::ReadFile(port, data, count, nullptr, ov));
  }
  DWORD Wait(HANDLE event, DWORD timeout_ms) override {
    return ::WaitForSingleObject(event, timeout_ms);
  }
  BOOL GetResult(HANDLE port, OVERLAPPED* ov, DWORD* transferred) override {
    *transferred = 0;
    if (m_failedAtStart[ov]) return FALSE;
    return ::GetOverlappedResult(port, ov, transferred, FALSE);
  }
  void CancelAndWait(HANDLE port, OVERLAPPED* ov) override {
    if (m_failedAtStart[ov]) return;
    ::CancelIo(port);
    // Returns once the request has really ended, cancelled or completed.
    DWORD n = 0;
    ::GetOverlappedResult(port, ov, &n, TRUE);
  }
  BOOL PurgeQueues(HANDLE port, DWORD flags) override {
    return ::PurgeComm(port, flags);
  }
  BOOL CloseOne(HANDLE handle) override { return ::CloseHandle(handle); }
  void Pause(DWORD ms) override { ::Sleep(ms); }

 private:
  // A request the driver refused outright never signals its event, and
  // there is nothing to cancel: signal it here so that the waiter sees the
  // failure at once instead of waiting out its time-out.
  void Started(OVERLAPPED* ov, BOOL immediate) {
    const bool failed = !immediate && ::GetLastError() != ERROR_IO_PENDING;
    m_failedAtStart[ov] = failed;
    if (failed) ::SetEvent(ov->hEvent);
  }

  BOOL Checked(BOOL ok) {
    if (!ok) m_lastError = ::GetLastError();
    return ok;
  }

  bool HoldPort(LPCSTR name) {
    const std::string key = PortKey(name);
    if (m_mutexes.count(key)) return true;
    const HANDLE mutex = ::CreateMutexW(nullptr, FALSE, PortMutexName(key).data());
    if (mutex == nullptr) return true;  // no lock to be had: go on without
    const DWORD got = ::WaitForSingleObject(mutex, 0);
    if (got != WAIT_OBJECT_0 && got != WAIT_ABANDONED) {
      ::CloseHandle(mutex);
      m_lastError = ERROR_SHARING_VIOLATION;
      return false;
    }
    m_mutexes[key] = mutex;
    return true;
  }

  std::map<OVERLAPPED*, bool> m_failedAtStart;
  std::map<std::string, HANDLE> m_mutexes;
  DWORD m_lastError = 0;
};

}  // namespace

std::unique_ptr<ISerialOps> MakeNativeSerialOps() {
  return std::make_unique<CWin32SerialOps>();
}
