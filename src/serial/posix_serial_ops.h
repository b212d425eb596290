// Serial operations on a Linux tty: naming, locking and opening here; the
// transfers on the descriptor engine (fd_transfer.h), the line settings
// through the termios mapping (termios_mapping.h).
//
// Ports are named as on Windows ("COM3", "\\.\COM12"); port n maps to
// /dev/ttyS<n-1> unless a path has been bound to it, so that any tty (a USB
// adapter, a pseudo-terminal) can stand for a COM port.
#pragma once

#include <sys/types.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "serial/serial_ops.h"

class CPosixSerialOps : public ISerialOps {
 public:
  CPosixSerialOps();
  ~CPosixSerialOps() override;

  // Port `port` opens `path` from now on; an empty path removes the binding.
  void BindPort(BYTE port, const std::string& path);
  // The device path a Windows port name stands for; empty when the name is
  // not a COM port name (as on Windows, ports from 10 up are named only in
  // the "\\.\COMn" form).
  std::string DevicePath(LPCSTR name) const;

  // When fd becomes readable (a signal handler wrote to it), every wait and
  // pause ends at once, every transfer fails and no port opens any more, so
  // that the run ends quickly and its ports are closed properly. -1: none.
  void SetCancelFd(int fd);
  // The process holding the lock of the port the last OpenComm found busy;
  // 0 when none is known.
  pid_t BusyHolder() const { return m_busyHolder; }
  // Each device opened is kept locked (see port_lock.h), with the line
  // settings we gave it and hang-up on close off, from its first open until
  // this object is destroyed or this is called, also while its port is
  // closed: DTR stays up from the first open to the last close. Then the
  // line settings it had before the first open are put back and the lock is
  // dropped; a device still open is let go so when it is closed.
  void ReleaseLocks();
  // What a run goes on despite, in words (a lock file that could not be
  // made): each is handed to the sink once; those that came before a sink
  // was set are handed to it when it is set. An empty sink keeps them.
  void SetWarningSink(std::function<void(const std::string&)> sink);

  HANDLE OpenComm(LPCSTR name, DWORD access, DWORD share, DWORD disposition,
                  DWORD flags) override;
  BOOL GetState(HANDLE port, DCB* dcb) override;
  BOOL SetState(HANDLE port, const DCB* dcb) override;
  BOOL SetTimeouts(HANDLE port, const COMMTIMEOUTS* timeouts) override;
  HANDLE CreateManualEvent() override;
  void ResetSignal(HANDLE event) override;
  void StartWrite(HANDLE port, const void* data, DWORD count,
                  OVERLAPPED* ov) override;
  void StartRead(HANDLE port, void* data, DWORD count, OVERLAPPED* ov) override;
  DWORD Wait(HANDLE event, DWORD timeout_ms) override;
  BOOL GetResult(HANDLE port, OVERLAPPED* ov, DWORD* transferred) override;
  void CancelAndWait(HANDLE port, OVERLAPPED* ov) override;
  BOOL PurgeQueues(HANDLE port, DWORD flags) override;
  std::string TakeDroppedInput() override;
  BOOL CloseOne(HANDLE handle) override;
  void Pause(DWORD ms) override;
  std::uint64_t NowMs() override;
  DWORD LastSystemError() const override { return m_lastError; }

 private:
  struct Impl;
  DWORD Fail(int error);

  std::map<BYTE, std::string> m_bindings;
  DWORD m_lastError = 0;
  pid_t m_busyHolder = 0;
  std::function<void(const std::string&)> m_warningSink;
  std::vector<std::string> m_warnings;  // waiting for a sink
  std::unique_ptr<Impl> m_impl;
};
