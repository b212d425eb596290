/*
 * Carries out Windows-style overlapped transfers on non-blocking descriptors, without threads.
 * Starting a read or write only records a request under its OVERLAPPED address; bytes move while
 * Wait is called on the request's event, which drives that request until it completes or the wait
 * runs out. Completion signals the event, and GetResult then gives the outcome and the byte count.
 * A request whose wait ran out stays pending with its progress, and a later Wait goes on with it
 * unless it was cancelled, aborted or started anew.
 */
#include "serial/fd_transfer.h"

#include <cerrno>

namespace velmo::serial {

namespace {

constexpr DWORD kInfinite = 0xFFFFFFFFu;  // INFINITE of the Windows API
constexpr DWORD kMaxDword = 0xFFFFFFFFu;

using Nanos = std::int64_t;
constexpr Nanos kNanosPerMs = 1000000;
// Stands for no wake-up time at all; Drive turns it into the time-out -1, a wait without limit.
constexpr Nanos kNever = INT64_MAX;

}  // namespace

FdTransfers::FdTransfers() = default;
FdTransfers::~FdTransfers() = default;

std::uint64_t FdTransfers::NowMs() {
  return static_cast<std::uint64_t>(MonotonicNs() / kNanosPerMs);
}

HANDLE FdTransfers::NewHandle() {
  // Channels and events draw from this one counter, so a value never names both, and a closed
  // handle's value is not handed out again.
  m_nextHandle += 4;
  return reinterpret_cast<HANDLE>(m_nextHandle);
}

FdTransfers::ChannelState* FdTransfers::FindChannel(HANDLE channel) {
  for (ChannelState& c : m_channels)
    if (c.handle == channel) return &c;
  return nullptr;
}

const FdTransfers::ChannelState* FdTransfers::FindChannel(HANDLE channel) const {
  for (const ChannelState& c : m_channels)
    if (c.handle == channel) return &c;
  return nullptr;
}

FdTransfers::Event* FdTransfers::FindEvent(HANDLE event) {
  for (Event& e : m_events)
    if (e.handle == event) return &e;
  return nullptr;
}

FdTransfers::Request* FdTransfers::FindRequest(const OVERLAPPED* ov) {
  for (Transfer& t : m_requests)
    if (t.ov == ov) return &t.request;
  return nullptr;
}

HANDLE FdTransfers::AddChannel(std::unique_ptr<FdChannel> channel) {
  if (!channel) return INVALID_HANDLE_VALUE;
  const HANDLE handle = NewHandle();
  // The zeroed COMMTIMEOUTS mean no limits: until SetTimeouts is called, a read completes only
  // when full or failed.
  m_channels.push_back(ChannelState{handle, std::move(channel), COMMTIMEOUTS{}});
  return handle;
}

FdChannel* FdTransfers::Channel(HANDLE channel) const {
  const ChannelState* c = FindChannel(channel);
  return c == nullptr ? nullptr : c->channel.get();
}

std::unique_ptr<FdChannel> FdTransfers::RemoveChannel(HANDLE channel) {
  for (std::size_t i = 0; i < m_channels.size(); ++i) {
    if (m_channels[i].handle != channel) continue;
    // Pending transfers fail first, which signals their events, so a Wait on one returns at once.
    // Their requests are then erased, and GetResult finds nothing: false and 0 bytes.
    AbortTransfers(channel, true, true);
    for (std::size_t r = 0; r < m_requests.size();)
      if (m_requests[r].request.channel == channel)
        m_requests.erase(m_requests.begin() + static_cast<long>(r));
      else
        ++r;
    std::unique_ptr<FdChannel> gone = std::move(m_channels[i].channel);
    m_channels.erase(m_channels.begin() + static_cast<long>(i));
    return gone;
  }
  return nullptr;
}

bool FdTransfers::SetTimeouts(HANDLE channel, const COMMTIMEOUTS& timeouts) {
  ChannelState* c = FindChannel(channel);
  if (c == nullptr) return false;
  // Start works the limits out into the request, so a transfer already pending keeps the old ones.
  c->timeouts = timeouts;
  return true;
}

HANDLE FdTransfers::CreateManualEvent() {
  const HANDLE handle = NewHandle();
  m_events.push_back(Event{handle, false});
  return handle;
}

void FdTransfers::ResetSignal(HANDLE event) {
  if (Event* e = FindEvent(event)) e->signalled = false;
}

bool FdTransfers::CloseEvent(HANDLE event) {
  for (std::size_t i = 0; i < m_events.size(); ++i)
    if (m_events[i].handle == event) {
      m_events.erase(m_events.begin() + static_cast<long>(i));
      return true;
    }
  return false;
}

// Success and failure both signal the event: a satisfied wait says only that the transfer is over,
// and GetResult tells which way.
void FdTransfers::Complete(Request& r, bool ok) {
  r.state = ok ? State::kDone : State::kFailed;
  if (Event* e = FindEvent(r.event)) e->signalled = true;
}

FdTransfers::Request* FdTransfers::PendingFor(HANDLE event) {
  for (Transfer& t : m_requests)
    if (t.request.state == State::kPending && t.request.event == event) return &t.request;
  return nullptr;
}

// Keeps each channel to one pending transfer per direction; a read and a write may be pending
// together.
bool FdTransfers::HasPendingOther(const OVERLAPPED* ov, HANDLE channel,
                                  bool write) const {
  for (const Transfer& t : m_requests)
    if (t.ov != ov && t.request.state == State::kPending && t.request.channel == channel &&
        t.request.write == write)
      return true;
  return false;
}

// The count of bytes already moved is kept, so GetResult still reports it beside the failure.
void FdTransfers::AbortTransfers(HANDLE channel, bool reads, bool writes) {
  for (Transfer& t : m_requests) {
    Request& r = t.request;
    if (r.state == State::kPending && r.channel == channel && (r.write ? writes : reads))
      Complete(r, false);
  }
}

void FdTransfers::StartRead(HANDLE channel, void* data, DWORD count,
                            OVERLAPPED* ov) {
  Start(channel, static_cast<unsigned char*>(data), count, ov, false);
}

void FdTransfers::StartWrite(HANDLE channel, const void* data, DWORD count,
                             OVERLAPPED* ov) {
  // The buffer is only read from.
  Start(channel, static_cast<unsigned char*>(const_cast<void*>(data)), count,
        ov, true);
}

void FdTransfers::Start(HANDLE channel, unsigned char* data, DWORD count,
                        OVERLAPPED* ov, bool write) {
  if (ov == nullptr) return;  // nothing to report the outcome through
  const bool busy = HasPendingOther(ov, channel, write);
  Request* slot = FindRequest(ov);
  if (slot == nullptr) {
    m_requests.push_back(Transfer{ov, Request{}});
    slot = &m_requests.back().request;
  }
  Request& r = *slot;
  // A new start on the same OVERLAPPED replaces its earlier request. The event is not reset here:
  // the caller does that first, or Wait would return at once on the old signal. The time taken
  // here also serves as the start of the total time-out.
  r = Request{channel, ov->hEvent, write, data, count, 0, State::kPending,
              false, 0, 0, false, MonotonicNs()};
  const ChannelState* c = FindChannel(channel);
  if (c == nullptr || (data == nullptr && count > 0) || busy) {
    Complete(r, false);
    return;
  }
  if (count == 0) {
    Complete(r, true);
    return;
  }
  const COMMTIMEOUTS& t = c->timeouts;
  const std::int64_t multiplier =
      write ? t.WriteTotalTimeoutMultiplier : t.ReadTotalTimeoutMultiplier;
  const std::int64_t constant =
      write ? t.WriteTotalTimeoutConstant : t.ReadTotalTimeoutConstant;
  if (multiplier != 0 || constant != 0) {
    r.has_total = true;
    // With multiplier 2, constant 100 and 10 bytes, the limit falls 120 ms after the start.
    r.total_deadline = r.last_byte + (multiplier * count + constant) * kNanosPerMs;
  }
  if (!write) {
    // The maximum interval with both totals zero asks for whatever is there now, even nothing.
    // With a total set, only that total limits the read here.
    if (t.ReadIntervalTimeout == kMaxDword)
      r.immediate = multiplier == 0 && constant == 0;
    else
      r.interval = static_cast<Nanos>(t.ReadIntervalTimeout) * kNanosPerMs;
  }
}

// Moves what the channel takes or has without blocking, then checks the
// COMMTIMEOUTS limits. A read of 0 bytes is the end of the stream: on a
// non-blocking tty with VMIN=1, and on a socket, "no data yet" is EAGAIN.
void FdTransfers::Step(Request& r, FdChannel& channel) {
  while (r.done < r.count) {
    const ssize_t n = r.write ? channel.WriteSome(r.data + r.done, r.count - r.done)
                              : channel.ReadSome(r.data + r.done, r.count - r.done);
    if (n > 0) {
      r.done += static_cast<DWORD>(n);
      r.last_byte = MonotonicNs();
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (n == 0 && r.write) break;  // no room taken: wait for it
    Complete(r, false);            // end of stream, EIO and every other error
    return;
  }
  if (r.done == r.count || r.immediate) {
    Complete(r, true);
    return;
  }
  const Nanos now = MonotonicNs();
  // A limit that runs out completes the transfer as a success with a short count, so callers must
  // compare counts: 4 of 10 bytes followed by a silence as long as the interval gives true and 4.
  // The interval counts only once a first byte has come.
  if ((r.has_total && now >= r.total_deadline) ||
      (r.interval != 0 && r.done > 0 && now >= r.last_byte + r.interval))
    Complete(r, true);
}

DWORD FdTransfers::Drive(Request& r, DWORD timeout_ms) {
  const bool forever = timeout_ms == kInfinite;
  const Nanos deadline = MonotonicNs() + static_cast<Nanos>(timeout_ms) * kNanosPerMs;
  // A cancel completes the transfer as failed, so the answer is WAIT_OBJECT_0 and not a time-out.
  if (CancelRequested()) {
    Complete(r, false);
    return WAIT_OBJECT_0;
  }
  bool hung_up = false;
  for (;;) {
    // A channel that is always ready (a flood) never lets the wait below
    // see the cancel descriptor: it is looked at between the reads.
    if (CancelRequested()) {
      Complete(r, false);
      return WAIT_OBJECT_0;
    }
    ChannelState* state = FindChannel(r.channel);
    if (state == nullptr) {
      Complete(r, false);
      return WAIT_OBJECT_0;
    }
    FdChannel& channel = *state->channel;
    Step(r, channel);
    if (r.state != State::kPending) return WAIT_OBJECT_0;
    // The descriptor reported an error or a hang-up and the last attempt
    // moved nothing that completes the transfer: it has failed.
    if (hung_up) {
      Complete(r, false);
      return WAIT_OBJECT_0;
    }
    const Nanos now = MonotonicNs();
    // Tested after Step, so even a time-out of 0 makes one attempt. The request stays pending; a
    // caller about to release the buffer must cancel it first.
    if (!forever && now >= deadline) return WAIT_TIMEOUT;

    // The earliest moment the transfer may complete by a limit of its own.
    Nanos wake = forever ? kNever : deadline;
    // Without these the wait would sleep past the transfer's own limits: with 500 ms to wait and a
    // 10 ms interval running, it must wake after 10 ms for Step to complete the read.
    if (r.has_total && r.total_deadline < wake) wake = r.total_deadline;
    if (r.interval != 0 && r.done > 0 && r.last_byte + r.interval < wake)
      wake = r.last_byte + r.interval;

    const unsigned events = r.write ? channel.WriteEvents() : channel.ReadEvents();
    switch (WaitReady(channel.Fd(), events, m_cancelFd,
                      wake == kNever ? -1 : WaitMs(wake, now))) {
      case Readiness::kCancelled:
      case Readiness::kFailed:
        Complete(r, false);
        return WAIT_OBJECT_0;
      case Readiness::kHungUp:
        // Not failed yet: bytes that came before the hang-up may still be unread, so one more Step
        // collects them.
        hung_up = true;
        break;
      default:  // ready, interrupted or timed out: the loop sees what moved
        break;
    }
  }
}

DWORD FdTransfers::Wait(HANDLE event, DWORD timeout_ms) {
  const Event* e = FindEvent(event);
  if (e == nullptr) return WAIT_FAILED;
  if (e->signalled) return WAIT_OBJECT_0;
  // Only the request tied to this event moves; transfers on other events stand still meanwhile.
  if (Request* r = PendingFor(event)) return Drive(*r, timeout_ms);
  // Nothing can signal the event while we sleep: there are no threads.
  if (timeout_ms == kInfinite) return WAIT_FAILED;
  Pause(timeout_ms);
  return WAIT_TIMEOUT;
}

bool FdTransfers::GetResult(HANDLE channel, OVERLAPPED* ov,
                            DWORD* transferred) const {
  // An unknown transfer gives false and 0; a pending or failed one gives false with the bytes
  // moved so far.
  DWORD done = 0;
  bool ok = false;
  for (const Transfer& t : m_requests)
    if (t.ov == ov && t.request.channel == channel) {
      done = t.request.done;
      ok = t.request.state == State::kDone;
    }
  if (transferred != nullptr) *transferred = done;
  return ok;
}

void FdTransfers::CancelAndWait(HANDLE channel, OVERLAPPED* ov) {
  // Nothing runs in the background, so marking the request failed is enough: Drive is not entered
  // for it again and its buffer is no longer touched. One that has already completed keeps its
  // result.
  Request* r = FindRequest(ov);
  if (r != nullptr && r->channel == channel && r->state == State::kPending)
    Complete(*r, false);
}

}  // namespace velmo::serial
