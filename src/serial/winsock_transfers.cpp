/*
 * Emulates overlapped reads and writes on sockets in a single thread. Start records a request and
 * its time limits without touching the socket. Wait finds the pending request for an event and
 * hands it to Drive, which alternates between Step, to move bytes, and select, to sleep until the
 * socket is ready or a limit falls due. Requests end in Complete, which signals the event, and
 * GetResult only reads what was recorded. So a caller starts a transfer, waits on its event and
 * then asks for the result; without the wait no byte moves.
 */
#include <winsock2.h>

#include "serial/winsock_transfers.h"

#include <cerrno>

namespace velmo::serial {

namespace {
constexpr DWORD kInfinite = 0xFFFFFFFFu;  // INFINITE
constexpr DWORD kMaxDword = 0xFFFFFFFFu;
constexpr std::uint64_t kNever = UINT64_MAX;
// select() is asked at most this long at a time; the loop recomputes.
constexpr std::uint64_t kLongestSelectMs = 0x7FFFFFFF;
}  // namespace

short WinsockChannel::ReadEvents() const { return POLLIN; }
short WinsockChannel::WriteEvents() const { return POLLOUT; }

WinsockTransfers::WinsockTransfers() = default;
WinsockTransfers::~WinsockTransfers() = default;

std::uint64_t WinsockTransfers::NowMs() { return ::GetTickCount64(); }

void WinsockTransfers::Pause(DWORD ms) { ::Sleep(ms); }

HANDLE WinsockTransfers::NewHandle() {
  // Channels and events draw from one counter, so their handles cannot be confused: the first is
  // 0x104, the next 0x108.
  next_handle_ += 4;
  return reinterpret_cast<HANDLE>(next_handle_);
}

WinsockTransfers::ChannelState* WinsockTransfers::FindChannel(HANDLE channel) {
  for (ChannelState& c : channels_)
    if (c.handle == channel) return &c;
  return nullptr;
}

WinsockTransfers::Event* WinsockTransfers::FindEvent(HANDLE event) {
  for (Event& e : events_)
    if (e.handle == event) return &e;
  return nullptr;
}

WinsockTransfers::Request* WinsockTransfers::FindRequest(const OVERLAPPED* ov) {
  for (Transfer& t : requests_)
    if (t.ov == ov) return &t.request;
  return nullptr;
}

HANDLE WinsockTransfers::AddChannel(std::unique_ptr<WinsockChannel> channel) {
  if (!channel) return INVALID_HANDLE_VALUE;
  const HANDLE handle = NewHandle();
  channels_.push_back(ChannelState{handle, std::move(channel), COMMTIMEOUTS{}});
  return handle;
}

std::unique_ptr<WinsockChannel> WinsockTransfers::RemoveChannel(HANDLE channel) {
  for (std::size_t i = 0; i < channels_.size(); ++i) {
    if (channels_[i].handle != channel) continue;
    // Fail the pending transfers first, so that their events are signalled before the records go.
    // A later GetResult finds no record and gives false with 0 bytes.
    AbortTransfers(channel, true, true);
    // The index moves on only when nothing was erased, because an erase shifts the next request
    // into the same place.
    for (std::size_t r = 0; r < requests_.size();)
      if (requests_[r].request.channel == channel)
        requests_.erase(requests_.begin() + static_cast<long>(r));
      else
        ++r;
    std::unique_ptr<WinsockChannel> gone = std::move(channels_[i].channel);
    channels_.erase(channels_.begin() + static_cast<long>(i));
    return gone;
  }
  return nullptr;
}

bool WinsockTransfers::SetTimeouts(HANDLE channel, const COMMTIMEOUTS& timeouts) {
  ChannelState* c = FindChannel(channel);
  if (c == nullptr) return false;
  // Start reads these limits once, so a change does not affect a transfer already under way.
  c->timeouts = timeouts;
  return true;
}

HANDLE WinsockTransfers::CreateManualEvent() {
  const HANDLE handle = NewHandle();
  events_.push_back(Event{handle, false});
  return handle;
}

void WinsockTransfers::ResetSignal(HANDLE event) {
  if (Event* e = FindEvent(event)) e->signalled = false;
}

bool WinsockTransfers::CloseEvent(HANDLE event) {
  for (std::size_t i = 0; i < events_.size(); ++i)
    if (events_[i].handle == event) {
      events_.erase(events_.begin() + static_cast<long>(i));
      return true;
    }
  return false;
}

void WinsockTransfers::Complete(Request& r, bool ok) {
  r.state = ok ? State::kDone : State::kFailed;
  // The event may have been closed since the start; the outcome is then recorded without a signal.
  if (Event* e = FindEvent(r.event)) e->signalled = true;
}

WinsockTransfers::Request* WinsockTransfers::PendingFor(HANDLE event) {
  for (Transfer& t : requests_)
    if (t.request.state == State::kPending && t.request.event == event) return &t.request;
  return nullptr;
}

void WinsockTransfers::AbortTransfers(HANDLE channel, bool reads, bool writes) {
  for (Transfer& t : requests_) {
    Request& r = t.request;
    if (r.state == State::kPending && r.channel == channel && (r.write ? writes : reads))
      Complete(r, false);
  }
}

void WinsockTransfers::StartRead(HANDLE channel, void* data, DWORD count, OVERLAPPED* ov) {
  Start(channel, static_cast<unsigned char*>(data), count, ov, false);
}

void WinsockTransfers::StartWrite(HANDLE channel, const void* data, DWORD count,
                                  OVERLAPPED* ov) {
  // The buffer is only read from.
  Start(channel, static_cast<unsigned char*>(const_cast<void*>(data)), count, ov, true);
}

void WinsockTransfers::Start(HANDLE channel, unsigned char* data, DWORD count, OVERLAPPED* ov,
                             bool write) {
  if (ov == nullptr) return;  // nothing to report the outcome through
  bool busy = false;  // one transfer per direction at a time
  // A pending request under the same ov does not count as busy: its record is overwritten below.
  for (const Transfer& t : requests_)
    if (t.ov != ov && t.request.state == State::kPending && t.request.channel == channel &&
        t.request.write == write)
      busy = true;
  Request* slot = FindRequest(ov);
  if (slot == nullptr) {
    // Growing the list can move its elements, so a Request pointer must not be kept across the
    // start of a new OVERLAPPED.
    requests_.push_back(Transfer{ov, Request{}});
    slot = &requests_.back().request;
  }
  Request& r = *slot;
  // Filled in before the checks, so that a refused start also leaves a record and a signalled
  // event. The event is not reset here: unless the caller resets a used one, Wait returns at once
  // on the old signal.
  r = Request{channel, ov->hEvent, write, data, count, 0, State::kPending,
              false, 0, 0, false, NowMs()};
  ChannelState* c = FindChannel(channel);
  if (c == nullptr || (data == nullptr && count > 0) || busy) {
    Complete(r, false);
    return;
  }
  if (count == 0) {
    Complete(r, true);
    return;
  }
  const COMMTIMEOUTS& t = c->timeouts;
  const std::uint64_t multiplier =
      write ? t.WriteTotalTimeoutMultiplier : t.ReadTotalTimeoutMultiplier;
  const std::uint64_t constant = write ? t.WriteTotalTimeoutConstant : t.ReadTotalTimeoutConstant;
  if (multiplier != 0 || constant != 0) {
    r.has_total = true;
    // last_byte still holds the start time here. 100 bytes with multiplier 2 and constant 50 must
    // end within 250 ms.
    r.total_deadline = r.last_byte + multiplier * count + constant;
  }
  if (!write) {
    // The largest value means no gap limit. Without total limits either, the read takes what is
    // there; with one, it runs until its count or that deadline.
    if (t.ReadIntervalTimeout == kMaxDword)
      r.immediate = multiplier == 0 && constant == 0;
    else
      r.interval = t.ReadIntervalTimeout;
  }
}

void WinsockTransfers::Step(Request& r, WinsockChannel& channel) {
  while (r.done < r.count) {
    const ssize_t n = r.write ? channel.WriteSome(r.data + r.done, r.count - r.done)
                              : channel.ReadSome(r.data + r.done, r.count - r.done);
    if (n > 0) {
      r.done += static_cast<DWORD>(n);
      r.last_byte = NowMs();
      continue;
    }
    // Channels report through errno, not WSAGetLastError. Nothing can move now, but the limits
    // below must still be checked.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (n == 0 && r.write) break;  // no room taken: wait for it
    Complete(r, false);            // end of stream and every error
    return;
  }
  // An immediate read succeeds even with 0 bytes.
  if (r.done == r.count || r.immediate) {
    Complete(r, true);
    return;
  }
  const std::uint64_t now = NowMs();
  // The gap limit starts with the first byte: at an interval of 20 a silent line does not trip it,
  // but a partial read ends 20 ms after its latest byte. Running out of time counts as success, so
  // the caller must look at the number of bytes.
  if ((r.has_total && now >= r.total_deadline) ||
      (r.interval != 0 && r.done > 0 && now >= r.last_byte + r.interval))
    Complete(r, true);
}

DWORD WinsockTransfers::Drive(Request& r, DWORD timeout_ms) {
  const bool forever = timeout_ms == kInfinite;
  const std::uint64_t deadline = forever ? kNever : NowMs() + timeout_ms;
  for (;;) {
    ChannelState* state = FindChannel(r.channel);
    if (state == nullptr) {
      Complete(r, false);
      return WAIT_OBJECT_0;
    }
    WinsockChannel& channel = *state->channel;
    // Try the socket before the clock, so that a time-out of 0 still collects bytes that have
    // already arrived.
    Step(r, channel);
    if (r.state != State::kPending) return WAIT_OBJECT_0;
    const std::uint64_t now = NowMs();
    // The request stays pending and a later Wait resumes it. Until it completes or is cancelled,
    // the caller's buffer must stay valid.
    if (!forever && now >= deadline) return WAIT_TIMEOUT;

    // Sleep until the nearest limit: with 1000 ms left to wait, 300 to the total deadline and 20
    // to the gap limit, wake after 20.
    std::uint64_t wake = deadline;
    if (r.has_total && r.total_deadline < wake) wake = r.total_deadline;
    if (r.interval != 0 && r.done > 0 && r.last_byte + r.interval < wake)
      wake = r.last_byte + r.interval;
    std::uint64_t wait = wake > now ? wake - now : 0;
    // With no limit at all the wait is close to 2^64 ms, too much for timeval's long fields. The
    // cap makes it about 24 days, after which the loop goes round again.
    if (wait > kLongestSelectMs) wait = kLongestSelectMs;

    // A channel may ask for either or both directions, whatever the transfer's own direction is.
    const short events = r.write ? channel.WriteEvents() : channel.ReadEvents();
    const SOCKET s = static_cast<SOCKET>(channel.Socket());
    fd_set readable, writable, failed;
    FD_ZERO(&readable);
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    if (events & POLLIN) FD_SET(s, &readable);
    if (events & POLLOUT) FD_SET(s, &writable);
    FD_SET(s, &failed);
    timeval tv;
    tv.tv_sec = static_cast<long>(wait / 1000);
    tv.tv_usec = static_cast<long>((wait % 1000) * 1000);
    // An error shows as readiness (or in `failed`); the next Step says what.
    ::select(0, &readable, &writable, &failed, &tv);
  }
}

DWORD WinsockTransfers::Wait(HANDLE event, DWORD timeout_ms) {
  const Event* e = FindEvent(event);
  if (e == nullptr) return WAIT_FAILED;
  // The signal stays until ResetSignal, so further waits also return at once.
  if (e->signalled) return WAIT_OBJECT_0;
  if (Request* r = PendingFor(event)) return Drive(*r, timeout_ms);
  // Nothing can signal the event while we sleep: there are no threads.
  if (timeout_ms == kInfinite) return WAIT_FAILED;
  Pause(timeout_ms);
  return WAIT_TIMEOUT;
}

// Does not wait: a pending or failed transfer gives false, along with the bytes it has moved so
// far.
bool WinsockTransfers::GetResult(HANDLE channel, OVERLAPPED* ov, DWORD* transferred) const {
  DWORD done = 0;
  bool ok = false;
  for (const Transfer& t : requests_)
    if (t.ov == ov && t.request.channel == channel) {
      done = t.request.done;
      ok = t.request.state == State::kDone;
    }
  if (transferred != nullptr) *transferred = done;
  return ok;
}

void WinsockTransfers::CancelAndWait(HANDLE channel, OVERLAPPED* ov) {
  // Bytes move only inside Wait, so once marked the request is over.
  Request* r = FindRequest(ov);
  // A transfer that has already completed keeps its outcome, and a cancelled one keeps its byte
  // count.
  if (r != nullptr && r->channel == channel && r->state == State::kPending) Complete(*r, false);
}

}  // namespace velmo::serial
