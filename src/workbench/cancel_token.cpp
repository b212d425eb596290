#include "workbench/cancel_token.h"

#include <initializer_list>

#ifdef __linux__
#include <fcntl.h>
#include <sys/epoll.h>
#include <unistd.h>
#endif

namespace velmo::workbench {

static_assert(std::atomic<bool>::is_always_lock_free, "Cancel() runs in signal handlers");

CancelToken::CancelToken(const CancelToken* parent) : parent_(parent) {
#ifdef __linux__
  if (::pipe2(pipe_, O_NONBLOCK | O_CLOEXEC) != 0) {
    pipe_[0] = pipe_[1] = -1;
    return;
  }
  watch_fd_ = pipe_[0];
  if (parent_ == nullptr || parent_->Fd() < 0) return;
  // One descriptor for a wait to watch that becomes readable on either
  // cancel: an epoll set is itself readable while any of its members is.
  const int set = ::epoll_create1(EPOLL_CLOEXEC);
  if (set < 0) return;
  for (int fd : {pipe_[0], parent_->Fd()}) {
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = fd;
    ::epoll_ctl(set, EPOLL_CTL_ADD, fd, &event);
  }
  watch_fd_ = set;
#endif
}

CancelToken::~CancelToken() {
#ifdef __linux__
  if (watch_fd_ >= 0 && watch_fd_ != pipe_[0]) ::close(watch_fd_);
  for (int fd : pipe_)
    if (fd >= 0) ::close(fd);
#endif
}

void CancelToken::Cancel() {
  cancelled_.store(true);
#ifdef __linux__
  // Never drained: the pipe stays readable, so every later wait ends at
  // once too. A full pipe changes nothing.
  const char byte = 1;
  if (pipe_[1] >= 0 && ::write(pipe_[1], &byte, 1) < 0) {
  }
#endif
}

bool CancelToken::Cancelled() const {
  return cancelled_.load() || (parent_ != nullptr && parent_->Cancelled());
}

}  // namespace velmo::workbench
