// A request to stop, handed to whatever should stop: one token for the whole
// engine and one per port's turn, each turn's a child of the engine's, so
// that a turn stops when either is cancelled and its siblings go on.
//
// On Linux each token has a descriptor that becomes readable once the token
// (or one above it) is cancelled, for the serial operations' waits to watch
// (CPosixSerialOps::SetCancelFd): a wait in progress ends at once. Elsewhere
// the token is a flag, looked at between operations.
#pragma once

#include <atomic>

namespace velmo::workbench {

class CancelToken {
 public:
  // parent (optional) must outlive this token.
  explicit CancelToken(const CancelToken* parent = nullptr);
  ~CancelToken();
  CancelToken(const CancelToken&) = delete;
  CancelToken& operator=(const CancelToken&) = delete;

  // Safe to call from a signal handler and from any thread.
  void Cancel();
  // This token or one above it has been cancelled.
  bool Cancelled() const;
  // Readable once Cancelled(); -1 where there is none.
  int Fd() const { return watch_fd_; }

 private:
  const CancelToken* parent_;
  std::atomic<bool> cancelled_{false};
  int pipe_[2] = {-1, -1};
  int watch_fd_ = -1;  // the pipe's read end, or an epoll set of it and the parent's
};

}  // namespace velmo::workbench
