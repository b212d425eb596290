/*
 * Puts the cancel token in front of a port's open, wait and pause. An open refused here never
 * reaches the inner operations, so their last error would be unrelated; refused_ makes
 * LastSystemError report a cancellation instead.
 */
#include "workbench/turn_ops.h"

#include <cerrno>

namespace velmo::workbench {

namespace {
#ifdef _WIN32
constexpr DWORD kCancelledError = 995;  // ERROR_OPERATION_ABORTED
constexpr DWORD kBusyError = 170;       // ERROR_BUSY
#else
constexpr DWORD kCancelledError = ECANCELED;
constexpr DWORD kBusyError = EBUSY;
#endif
}  // namespace

HANDLE CancellableSerialOps::OpenComm(LPCSTR name, DWORD access, DWORD share,
                                      DWORD disposition, DWORD flags) {
  // Assigned on each open, so one that goes through brings the inner error codes back.
  refused_ = cancel_.Cancelled();
  if (refused_) return INVALID_HANDLE_VALUE;
  return inner_.OpenComm(name, access, share, disposition, flags);
}

DWORD CancellableSerialOps::Wait(HANDLE event, DWORD timeout_ms) {
  if (cancel_.Cancelled()) return WAIT_TIMEOUT;
  return inner_.Wait(event, timeout_ms);
}

void CancellableSerialOps::Pause(DWORD ms) {
  if (!cancel_.Cancelled()) inner_.Pause(ms);
}

DWORD CancellableSerialOps::LastSystemError() const {
  return refused_ ? kCancelledError : inner_.LastSystemError();
}

DWORD HeldPortSerialOps::LastSystemError() const { return kBusyError; }

}  // namespace velmo::workbench
