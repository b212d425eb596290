// Overlapped transfers, as the serial operations hand them out, emulated
// over Winsock sockets on select(): the Windows counterpart of the
// descriptor engine (fd_transfer.h), with the same calls and the same
// meaning, so that the network serial operations are written once.
//
// There are no threads: a started transfer is only recorded and its bytes
// move while the caller waits on its event. A transfer completes when its
// count or one of its COMMTIMEOUTS limits is reached, and fails at once at
// the end of the stream or on an error. Windows has no cancel descriptor
// (Ctrl+C ends the console program), so SetCancelFd is accepted and unused.
#pragma once

#ifdef _WIN32

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "serial/win_types.h"

namespace velmo::serial {

// What the engine reads from and writes to: a socket, with the bytes moved
// by the derived class (telnet frames them its own way). ReadSome and
// WriteSome answer as recv and send would on a non-blocking socket, with
// errno: > 0 bytes moved; 0 at the end of the stream (reads) or when no
// room was taken (writes); -1 with EAGAIN when nothing can move now.
class WinsockChannel {
 public:
  explicit WinsockChannel(std::uintptr_t socket) : socket_(socket) {}
  virtual ~WinsockChannel() = default;
  WinsockChannel(const WinsockChannel&) = delete;
  WinsockChannel& operator=(const WinsockChannel&) = delete;

  std::uintptr_t Socket() const { return socket_; }
  virtual ssize_t ReadSome(void* data, std::size_t count) = 0;
  virtual ssize_t WriteSome(const void* data, std::size_t count) = 0;
  // The readiness that lets a pending read or write move on: POLLIN for
  // readable, POLLOUT for writable (either or both).
  virtual short ReadEvents() const;
  virtual short WriteEvents() const;

 private:
  std::uintptr_t socket_;
};

class WinsockTransfers {
 public:
  WinsockTransfers();
  ~WinsockTransfers();
  WinsockTransfers(const WinsockTransfers&) = delete;
  WinsockTransfers& operator=(const WinsockTransfers&) = delete;

  HANDLE AddChannel(std::unique_ptr<WinsockChannel> channel);
  std::unique_ptr<WinsockChannel> RemoveChannel(HANDLE channel);
  bool SetTimeouts(HANDLE channel, const COMMTIMEOUTS& timeouts);

  HANDLE CreateManualEvent();
  void ResetSignal(HANDLE event);
  bool CloseEvent(HANDLE event);

  void StartRead(HANDLE channel, void* data, DWORD count, OVERLAPPED* ov);
  void StartWrite(HANDLE channel, const void* data, DWORD count, OVERLAPPED* ov);
  DWORD Wait(HANDLE event, DWORD timeout_ms);
  bool GetResult(HANDLE channel, OVERLAPPED* ov, DWORD* transferred) const;
  void CancelAndWait(HANDLE channel, OVERLAPPED* ov);
  void AbortTransfers(HANDLE channel, bool reads, bool writes);

  void SetCancelFd(int) {}
  bool CancelRequested() const { return false; }

  static std::uint64_t NowMs();
  void Pause(DWORD ms);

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
    // Limits from COMMTIMEOUTS, in ms on NowMs's clock; when one is reached
    // the transfer completes successfully with the bytes moved so far.
    bool has_total;
    std::uint64_t total_deadline;
    std::uint64_t interval;  // reads: longest gap between two bytes; 0 = none
    bool immediate;          // reads: take what is there and complete at once
    std::uint64_t last_byte;
  };

  struct ChannelState {
    HANDLE handle;
    std::unique_ptr<WinsockChannel> channel;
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
  void Complete(Request& r, bool ok);
  Request* PendingFor(HANDLE event);
  void Start(HANDLE channel, unsigned char* data, DWORD count, OVERLAPPED* ov, bool write);
  void Step(Request& r, WinsockChannel& channel);
  DWORD Drive(Request& r, DWORD timeout_ms);

  ChannelState* FindChannel(HANDLE channel);
  Event* FindEvent(HANDLE event);
  Request* FindRequest(const OVERLAPPED* ov);

  // A port has one channel and two transfers at most: short lists, looked
  // through in turn.
  std::vector<ChannelState> channels_;
  std::vector<Event> events_;
  std::vector<Transfer> requests_;
  std::uintptr_t next_handle_ = 0x100;
};

}  // namespace velmo::serial

#endif  // _WIN32
