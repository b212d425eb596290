// Serial operations on kernel32.
#include <map>

#include "serial/serial_ops.h"

namespace {

class CWin32SerialOps : public ISerialOps {
 public:
  HANDLE OpenComm(LPCSTR name, DWORD access, DWORD share, DWORD disposition,
                  DWORD flags) override {
    return ::CreateFileA(name, access, share, nullptr, disposition, flags,
                         nullptr);
  }
  BOOL GetState(HANDLE port, DCB* dcb) override {
    return ::GetCommState(port, dcb);
  }
  BOOL SetState(HANDLE port, const DCB* dcb) override {
    DCB copy = *dcb;
    return ::SetCommState(port, &copy);
  }
  BOOL SetTimeouts(HANDLE port, const COMMTIMEOUTS* timeouts) override {
    COMMTIMEOUTS copy = *timeouts;
    return ::SetCommTimeouts(port, &copy);
  }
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

  std::map<OVERLAPPED*, bool> m_failedAtStart;
};

}  // namespace

std::unique_ptr<ISerialOps> MakeNativeSerialOps() {
  return std::make_unique<CWin32SerialOps>();
}
