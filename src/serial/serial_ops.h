// The platform operations a serial connection needs, as one interface.
//
// CComPort is written once against this interface. NativeSerialOps() gives
// the real thing for the system we run on (kernel32 on Windows, termios on
// Linux); tests pass a scripted implementation with a virtual clock.
//
// Semantics follow the Windows serial interface:
//  - OpenComm opens a device by name ("COM3", "\\.\COM12"); INVALID_HANDLE_VALUE
//    on failure.
//  - StartRead / StartWrite begin an overlapped transfer tied to ov->hEvent,
//    which is signalled when the transfer completes (successfully or not).
//  - Wait returns WAIT_OBJECT_0 once the event is signalled, WAIT_TIMEOUT when
//    the time-out runs out first, WAIT_FAILED when the wait itself fails.
//  - GetResult reports, after completion, whether the transfer succeeded and
//    how many bytes it moved. It never blocks.
//  - CancelAndWait ends the outstanding transfer of the handle and returns
//    only once the platform no longer touches its buffer or block.
//  - NowMs is a monotonic clock in ms: the one Wait and Pause run on, so that
//    deadlines computed from it hold on a virtual clock too.
//  - LastSystemError is the system's error code (errno, GetLastError) of the
//    last OpenComm, GetState, SetState or SetTimeouts that failed, so that a
//    front end can say why a port could not be opened; 0 when unknown.
#pragma once

#include <cstdint>
#include <string>

#include "serial/win_types.h"

class ISerialOps {
 public:
  virtual ~ISerialOps() = default;

  virtual HANDLE OpenComm(LPCSTR name, DWORD access, DWORD share,
                          DWORD disposition, DWORD flags) = 0;
  virtual BOOL GetState(HANDLE port, DCB* dcb) = 0;
  virtual BOOL SetState(HANDLE port, const DCB* dcb) = 0;
  virtual BOOL SetTimeouts(HANDLE port, const COMMTIMEOUTS* timeouts) = 0;

  // An unnamed manual-reset event, created non-signalled; NULL on failure.
  virtual HANDLE CreateManualEvent() = 0;
  virtual void ResetSignal(HANDLE event) = 0;

  virtual void StartWrite(HANDLE port, const void* data, DWORD count,
                          OVERLAPPED* ov) = 0;
  virtual void StartRead(HANDLE port, void* data, DWORD count,
                         OVERLAPPED* ov) = 0;
  virtual DWORD Wait(HANDLE event, DWORD timeout_ms) = 0;
  virtual BOOL GetResult(HANDLE port, OVERLAPPED* ov, DWORD* transferred) = 0;
  virtual void CancelAndWait(HANDLE port, OVERLAPPED* ov) = 0;

  virtual BOOL PurgeQueues(HANDLE port, DWORD flags) = 0;
  virtual BOOL CloseOne(HANDLE handle) = 0;
  virtual void Pause(DWORD ms) = 0;

  virtual std::uint64_t NowMs() = 0;
  virtual DWORD LastSystemError() const { return 0; }

  // The latest moment (NowMs's clock) any wait of the operations' own may
  // end, those that no COMMTIMEOUTS bound: a network port's wait for a
  // rate reply. UINT64_MAX: none given. A local port has no such waits.
  virtual void SetWaitDeadline(std::uint64_t /*at_ms*/) {}

  // The received bytes the receive purges have dropped since the last call
  // (the first few dozen), so that an answer that came too late to be read
  // can still be told apart from none; empty where they are not kept.
  virtual std::string TakeDroppedInput() { return std::string(); }

  // After a failed open: whether only the line rate asked for was refused,
  // the port staying usable at others (a network server that cannot set
  // that rate). A local driver's refusal is never this.
  virtual bool OnlyRateRefused() const { return false; }
};

// The implementation for the system the program runs on. Each call returns a
// fresh, independent object owned by the caller.
#include <memory>
std::unique_ptr<ISerialOps> MakeNativeSerialOps();
