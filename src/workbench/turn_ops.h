// The serial operations a turn runs on, around the port's own: they look at
// the turn's cancel token before each step, so that a cancelled turn ends at
// its next wait whatever its operations are (a tty's waits also watch the
// token's descriptor and end at once; others end at their next step).
#pragma once

#include "serial/serial_ops.h"
#include "workbench/cancel_token.h"

namespace velmo::workbench {

class CancellableSerialOps : public ISerialOps {
 public:
  // inner and cancel must outlive this object.
  CancellableSerialOps(ISerialOps& inner, const CancelToken& cancel)
      : inner_(inner), cancel_(cancel) {}

  // Once cancelled no port opens, and every wait and pause ends at once,
  // as if its time had run out.
  HANDLE OpenComm(LPCSTR name, DWORD access, DWORD share, DWORD disposition,
                  DWORD flags) override;
  BOOL GetState(HANDLE port, DCB* dcb) override { return inner_.GetState(port, dcb); }
  BOOL SetState(HANDLE port, const DCB* dcb) override { return inner_.SetState(port, dcb); }
  BOOL SetTimeouts(HANDLE port, const COMMTIMEOUTS* timeouts) override {
    return inner_.SetTimeouts(port, timeouts);
  }
  HANDLE CreateManualEvent() override { return inner_.CreateManualEvent(); }
  void ResetSignal(HANDLE event) override { inner_.ResetSignal(event); }
  void StartWrite(HANDLE port, const void* data, DWORD count, OVERLAPPED* ov) override {
    inner_.StartWrite(port, data, count, ov);
  }
  void StartRead(HANDLE port, void* data, DWORD count, OVERLAPPED* ov) override {
    inner_.StartRead(port, data, count, ov);
  }
  DWORD Wait(HANDLE event, DWORD timeout_ms) override;
  BOOL GetResult(HANDLE port, OVERLAPPED* ov, DWORD* transferred) override {
    return inner_.GetResult(port, ov, transferred);
  }
  void CancelAndWait(HANDLE port, OVERLAPPED* ov) override { inner_.CancelAndWait(port, ov); }
  BOOL PurgeQueues(HANDLE port, DWORD flags) override { return inner_.PurgeQueues(port, flags); }
  std::string TakeDroppedInput() override { return inner_.TakeDroppedInput(); }
  bool OnlyRateRefused() const override { return inner_.OnlyRateRefused(); }
  BOOL CloseOne(HANDLE handle) override { return inner_.CloseOne(handle); }
  void Pause(DWORD ms) override;
  std::uint64_t NowMs() override { return inner_.NowMs(); }
  DWORD LastSystemError() const override;
  void SetWaitDeadline(std::uint64_t at_ms) override { inner_.SetWaitDeadline(at_ms); }

 private:
  ISerialOps& inner_;
  const CancelToken& cancel_;
  bool refused_ = false;  // the last open was refused here
};

// Operations of a port that cannot be reached: nothing opens.
class NoPortSerialOps : public ISerialOps {
 public:
  HANDLE OpenComm(LPCSTR, DWORD, DWORD, DWORD, DWORD) override { return INVALID_HANDLE_VALUE; }
  BOOL GetState(HANDLE, DCB*) override { return FALSE; }
  BOOL SetState(HANDLE, const DCB*) override { return FALSE; }
  BOOL SetTimeouts(HANDLE, const COMMTIMEOUTS*) override { return FALSE; }
  HANDLE CreateManualEvent() override { return nullptr; }
  void ResetSignal(HANDLE) override {}
  void StartWrite(HANDLE, const void*, DWORD, OVERLAPPED*) override {}
  void StartRead(HANDLE, void*, DWORD, OVERLAPPED*) override {}
  DWORD Wait(HANDLE, DWORD) override { return WAIT_FAILED; }
  BOOL GetResult(HANDLE, OVERLAPPED*, DWORD* transferred) override {
    if (transferred) *transferred = 0;
    return FALSE;
  }
  void CancelAndWait(HANDLE, OVERLAPPED*) override {}
  BOOL PurgeQueues(HANDLE, DWORD) override { return FALSE; }
  BOOL CloseOne(HANDLE) override { return TRUE; }
  void Pause(DWORD) override {}
  std::uint64_t NowMs() override { return 0; }
  DWORD LastSystemError() const override { return 2; }  // no such file, on every system
};

// Operations of a port the look before the open refused: it opens as a
// port another program holds fails to open.
class HeldPortSerialOps : public NoPortSerialOps {
 public:
  DWORD LastSystemError() const override;
};

}  // namespace velmo::workbench
