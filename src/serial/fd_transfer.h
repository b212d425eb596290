// Overlapped transfers, as the serial operations hand them out, emulated over
// non-blocking descriptors: a tty, a pipe or a TCP socket on POSIX (poll()),
// a Winsock socket on Windows (select()). The engine is written once; what
// it needs of the system is in fd_system.h.
//
// There are no threads. A started transfer is only recorded; its bytes move
// while the caller waits on its event (Wait), with the time left. Each
// descriptor is a channel with its COMMTIMEOUTS; a transfer completes
// successfully when its count is reached or one of those limits is, and
// fails at once on end of stream, an error (EIO, POLLHUP, POLLERR), a purge
// that aborts it, or a cancel request.
//
// A protocol that frames the bytes it carries (telnet on a socket) derives
// its channel from FdChannel and moves the bytes its own way; the engine
// only asks it for bytes and waits on its descriptor.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "serial/fd_system.h"
#include "serial/win_types.h"

namespace velmo::serial {

// What the engine reads from and writes to. The plain channel is the
// descriptor itself, which must be non-blocking.
class FdChannel {
 public:
  explicit FdChannel(NativeFd fd) : m_fd(fd) {}
  virtual ~FdChannel() = default;
  FdChannel(const FdChannel&) = delete;
  FdChannel& operator=(const FdChannel&) = delete;

  NativeFd Fd() const { return m_fd; }

  // As read(2) and write(2) on a non-blocking descriptor: the caller's bytes
  // moved (> 0); 0 at the end of the stream (reads) or when no room was
  // taken (writes); -1 with errno set, EAGAIN when nothing can move now.
  virtual ssize_t ReadSome(void* data, std::size_t count);
  virtual ssize_t WriteSome(const void* data, std::size_t count);

  // What lets a pending read or write move on (kWaitRead, kWaitWrite).
  virtual unsigned ReadEvents() const { return kWaitRead; }
  virtual unsigned WriteEvents() const { return kWaitWrite; }

 private:
  NativeFd m_fd;
};

// A connected stream socket: as the plain channel, but a peer that went away
// fails the write (EPIPE) instead of raising SIGPIPE.
class SocketChannel : public FdChannel {
 public:
  using FdChannel::FdChannel;
  ssize_t WriteSome(const void* data, std::size_t count) override;
};

class FdTransfers {
 public:
  FdTransfers();
  ~FdTransfers();
  FdTransfers(const FdTransfers&) = delete;
  FdTransfers& operator=(const FdTransfers&) = delete;

  // --- Channels. Handles of channels and events never repeat.
  HANDLE AddChannel(std::unique_ptr<FdChannel> channel);
  // Null for a handle that is not one of our channels.
  FdChannel* Channel(HANDLE channel) const;
  // Ends the channel's pending transfers as failed, forgets its transfers and
  // hands the channel back; the caller closes the descriptor. Null for a
  // handle that is not one of our channels.
  std::unique_ptr<FdChannel> RemoveChannel(HANDLE channel);
  // Applied by each transfer as it starts. False for an unknown channel.
  bool SetTimeouts(HANDLE channel, const COMMTIMEOUTS& timeouts);

  // --- Manual-reset events, created non-signalled.
  HANDLE CreateManualEvent();
  void ResetSignal(HANDLE event);
  bool CloseEvent(HANDLE event);  // false for an unknown handle

  // --- Transfers: one read and one write at a time per channel. A transfer
  // that cannot start (unknown channel, a second one in the same direction)
  // completes at once as failed; nothing happens without an OVERLAPPED.
  void StartRead(HANDLE channel, void* data, DWORD count, OVERLAPPED* ov);
  void StartWrite(HANDLE channel, const void* data, DWORD count, OVERLAPPED* ov);
  // WAIT_OBJECT_0 once the event is signalled, WAIT_TIMEOUT when the time
  // runs out first, WAIT_FAILED for an unknown event or an endless wait that
  // nothing could end. An event without a transfer is a plain pause.
  DWORD Wait(HANDLE event, DWORD timeout_ms);
  // Whether the transfer completed successfully, and the bytes it moved so
  // far (also while pending, and when it failed).
  bool GetResult(HANDLE channel, OVERLAPPED* ov, DWORD* transferred) const;
  // Bytes move only inside Wait, so a pending transfer marked failed is over
  // at once; what a read did not take stays for the next one.
  void CancelAndWait(HANDLE channel, OVERLAPPED* ov);
  // Ends the channel's pending reads and/or writes as failed.
  void AbortTransfers(HANDLE channel, bool reads, bool writes);

  // --- Cancel: once fd is readable (a signal handler wrote to it) every
  // wait and pause ends at once and every transfer waited on fails. -1: none.
  void SetCancelFd(int fd) { m_cancelFd = fd; }
  bool CancelRequested() const { return CancelSignalled(m_cancelFd); }

  // --- Clock: the monotonic clock every wait and pause runs on.
  static std::uint64_t NowMs();
  // Sleeps, or less when a cancel is requested.
  void Pause(DWORD ms) { PauseMs(ms, m_cancelFd); }

 private:
  enum class State { kPending, kDone, kFailed };

  struct Request {
    HANDLE channel;
    HANDLE event;
    bool write;
    unsigned char* data;
    DWORD count;
    DWORD done;
    State state;
    // Limits from COMMTIMEOUTS; when one is reached the transfer completes
    // successfully with the bytes moved so far, as on Windows.
    bool has_total;
    std::int64_t total_deadline;  // ns on the monotonic clock
    std::int64_t interval;        // reads: longest gap between two bytes; 0 = none
    bool immediate;               // reads: take what is there and complete at once
    std::int64_t last_byte;
  };

  struct ChannelState {
    HANDLE handle;
    std::unique_ptr<FdChannel> channel;
    COMMTIMEOUTS timeouts;
  };
  struct Event {
    HANDLE handle;
    bool signalled;
  };
  struct Transfer {
    const OVERLAPPED* ov;
    Request request;
  };

  HANDLE NewHandle();
  ChannelState* FindChannel(HANDLE channel);
  const ChannelState* FindChannel(HANDLE channel) const;
  Event* FindEvent(HANDLE event);
  Request* FindRequest(const OVERLAPPED* ov);
  void Complete(Request& r, bool ok);
  Request* PendingFor(HANDLE event);
  bool HasPendingOther(const OVERLAPPED* ov, HANDLE channel, bool write) const;
  void Start(HANDLE channel, unsigned char* data, DWORD count, OVERLAPPED* ov,
             bool write);
  void Step(Request& r, FdChannel& channel);
  DWORD Drive(Request& r, DWORD timeout_ms);

  // A port has one channel and two transfers at most: short lists, looked
  // through in turn (a map's code is the larger in the Windows programs).
  std::vector<ChannelState> m_channels;
  std::vector<Event> m_events;
  std::vector<Transfer> m_requests;
  std::uintptr_t m_nextHandle = 0x100;
  int m_cancelFd = -1;
};

}  // namespace velmo::serial
