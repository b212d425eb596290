/*
 * Runs recorded transfers on the thread of whoever waits for them. Start files a request under the
 * address of its OVERLAPPED; Wait finds the pending request by its event, and Drive alternates a
 * non-blocking Step with poll() until the request completes or the wait runs out. Complete records
 * the outcome and signals the event, after which GetResult can read it. The buffer must stay valid
 * while a transfer is pending. Starting a transfer does not reset its event, so the caller does
 * that first, or Wait returns at once on the old signal.
 */
#include "serial/fd_transfer.h"

#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

namespace velmo::serial {

namespace {

constexpr DWORD kInfinite = 0xFFFFFFFFu;  // INFINITE of the Windows API
constexpr DWORD kMaxDword = 0xFFFFFFFFu;

using Nanos = std::int64_t;
constexpr Nanos kNanosPerMs = 1000000;
constexpr Nanos kNever = INT64_MAX;

Nanos MonotonicNow() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<Nanos>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Sleeps until the monotonic clock reaches `until`; a signal does not cut
// the sleep short.
void SleepUntil(Nanos until) {
  timespec ts{};
  ts.tv_sec = static_cast<time_t>(until / 1000000000);
  ts.tv_nsec = static_cast<long>(until % 1000000000);
  // The wake-up time is absolute, so an interrupted sleep resumes with the same `ts` and does not
  // grow longer. The call returns its error code directly instead of setting errno.
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
  }
}

// poll() time-out for a wake-up at `until`, rounded up so that poll does not
// return just before the deadline and make the caller spin.
int PollTimeout(Nanos until, Nanos now) {
  if (until <= now) return 0;
  // With 1.2 ms left this gives (1200000 + 999999) / 1000000 = 2 ms. A wait cut to INT_MAX is
  // harmless, since the callers loop and work out the remaining time again.
  const Nanos ms = (until - now + kNanosPerMs - 1) / kNanosPerMs;
  return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

bool Readable(int fd) {
  pollfd pfd{fd, POLLIN, 0};
  return ::poll(&pfd, 1, 0) > 0 && (pfd.revents & POLLIN);
}

}  // namespace

ssize_t FdChannel::ReadSome(void* data, std::size_t count) {
  return ::read(m_fd, data, count);
}

ssize_t FdChannel::WriteSome(const void* data, std::size_t count) {
  return ::write(m_fd, data, count);
}

ssize_t SocketChannel::WriteSome(const void* data, std::size_t count) {
  return ::send(Fd(), data, count, MSG_NOSIGNAL);
}

FdTransfers::FdTransfers() = default;
FdTransfers::~FdTransfers() = default;

HANDLE FdTransfers::NewHandle() {
  // Channels and events draw from one counter, the first handle being 0x104, so a channel's handle
  // is not mistaken for an event's.
  m_nextHandle += 4;
  return reinterpret_cast<HANDLE>(m_nextHandle);
}

HANDLE FdTransfers::AddChannel(std::unique_ptr<FdChannel> channel) {
  if (!channel) return INVALID_HANDLE_VALUE;
  const HANDLE handle = NewHandle();
  // Zeroed time-outs mean no limits: until SetTimeouts is called, a transfer ends only by its
  // count, a failure or a cancel.
  m_channels[handle] = ChannelState{std::move(channel), COMMTIMEOUTS{}};
  return handle;
}

// The channel stays owned by the map; the pointer is good only until RemoveChannel hands the
// channel out.
FdChannel* FdTransfers::Channel(HANDLE channel) const {
  auto it = m_channels.find(channel);
  return it == m_channels.end() ? nullptr : it->second.channel.get();
}

std::unique_ptr<FdChannel> FdTransfers::RemoveChannel(HANDLE channel) {
  auto it = m_channels.find(channel);
  if (it == m_channels.end()) return nullptr;
  // Aborting first signals the events of pending transfers, so a later Wait on them returns at
  // once. The requests must then go before the channel does, because Drive looks the channel up by
  // the request's handle. GetResult afterwards reports failure and 0 bytes for them.
  AbortTransfers(channel, true, true);
  for (auto r = m_requests.begin(); r != m_requests.end();)
    r = r->second.channel == channel ? m_requests.erase(r) : ++r;
  std::unique_ptr<FdChannel> gone = std::move(it->second.channel);
  m_channels.erase(it);
  return gone;
}

bool FdTransfers::SetTimeouts(HANDLE channel, const COMMTIMEOUTS& timeouts) {
  auto it = m_channels.find(channel);
  if (it == m_channels.end()) return false;
  it->second.timeouts = timeouts;
  return true;
}

HANDLE FdTransfers::CreateManualEvent() {
  const HANDLE handle = NewHandle();
  m_events[handle] = false;
  return handle;
}

void FdTransfers::ResetSignal(HANDLE event) {
  auto it = m_events.find(event);
  if (it != m_events.end()) it->second = false;
}

bool FdTransfers::CloseEvent(HANDLE event) { return m_events.erase(event) != 0; }

// An event closed while its transfer is pending is simply not found here; the transfer's state is
// still recorded.
void FdTransfers::Signal(HANDLE event) {
  auto it = m_events.find(event);
  if (it != m_events.end()) it->second = true;
}

void FdTransfers::Complete(Request& r, bool ok) {
  r.state = ok ? State::kDone : State::kFailed;
  Signal(r.event);
}

// If two pending transfers share an event, only the first in the map's order is found, so each
// needs its own event to be driven by its wait.
FdTransfers::Request* FdTransfers::PendingFor(HANDLE event) {
  for (auto& entry : m_requests)
    if (entry.second.state == State::kPending && entry.second.event == event)
      return &entry.second;
  return nullptr;
}

// Start has already filed the new request as pending when it asks, so `ov` is left out or every
// transfer would collide with itself.
bool FdTransfers::HasPendingOther(const OVERLAPPED* ov, HANDLE channel,
                                  bool write) const {
  for (const auto& entry : m_requests)
    if (entry.first != ov && entry.second.state == State::kPending &&
        entry.second.channel == channel && entry.second.write == write)
      return true;
  return false;
}

void FdTransfers::AbortTransfers(HANDLE channel, bool reads, bool writes) {
  for (auto& entry : m_requests) {
    Request& r = entry.second;
    if (r.state == State::kPending && r.channel == channel &&
        (r.write ? writes : reads))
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
  // Reusing an OVERLAPPED replaces its earlier request, and with it the earlier outcome.
  Request& r = m_requests[ov];
  r = Request{channel, ov->hEvent, write, data, count, 0, State::kPending,
              false, 0, 0, false, MonotonicNow()};
  auto c = m_channels.find(channel);
  // A refused start is completed as failed, not dropped, so its event is signalled and the
  // caller's Wait does not sit out its time-out.
  if (c == m_channels.end() || (data == nullptr && count > 0) ||
      HasPendingOther(ov, channel, write)) {
    Complete(r, false);
    return;
  }
  if (count == 0) {
    Complete(r, true);
    return;
  }
  const COMMTIMEOUTS& t = c->second.timeouts;
  const std::int64_t multiplier =
      write ? t.WriteTotalTimeoutMultiplier : t.ReadTotalTimeoutMultiplier;
  const std::int64_t constant =
      write ? t.WriteTotalTimeoutConstant : t.ReadTotalTimeoutConstant;
  if (multiplier != 0 || constant != 0) {
    r.has_total = true;
    // `last_byte` still holds the start time here. Ten bytes with multiplier 2 and constant 50
    // give a deadline 70 ms after the start.
    r.total_deadline = r.last_byte + (multiplier * count + constant) * kNanosPerMs;
  }
  if (!write) {
    // The maximum interval means "no waiting between bytes" only when both total values are 0.
    // With a total set, `interval` stays 0 and the total alone limits the read.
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
      // Restarts the interval limit, which runs from the latest byte and not from the start.
      r.last_byte = MonotonicNow();
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (n == 0 && r.write) break;  // no room taken: wait for it
    Complete(r, false);            // end of stream, EIO and every other error
    return;
  }
  // An immediate read succeeds even with 0 bytes, after the loop has taken what was there.
  if (r.done == r.count || r.immediate) {
    Complete(r, true);
    return;
  }
  // The interval counts only once a byte has arrived, so it cannot end a read that is still
  // silent. Reaching a limit is a success with a short count, so callers that need every byte must
  // compare the count too.
  const Nanos now = MonotonicNow();
  if ((r.has_total && now >= r.total_deadline) ||
      (r.interval != 0 && r.done > 0 && now >= r.last_byte + r.interval))
    Complete(r, true);
}

DWORD FdTransfers::Drive(Request& r, DWORD timeout_ms) {
  const bool forever = timeout_ms == kInfinite;
  const Nanos deadline = MonotonicNow() + static_cast<Nanos>(timeout_ms) * kNanosPerMs;
  // Checked before the first Step, so a cancel wins even over bytes that are ready to move.
  if (CancelRequested()) {
    Complete(r, false);
    return WAIT_OBJECT_0;
  }
  bool hung_up = false;
  for (;;) {
    FdChannel& channel = *m_channels.at(r.channel).channel;
    // Stepping before the deadline check gives a wait of 0 ms one attempt to move bytes.
    Step(r, channel);
    if (r.state != State::kPending) return WAIT_OBJECT_0;
    // The descriptor reported an error or a hang-up and the last attempt
    // moved nothing that completes the transfer: it has failed.
    if (hung_up) {
      Complete(r, false);
      return WAIT_OBJECT_0;
    }
    const Nanos now = MonotonicNow();
    // The request stays pending here: another Wait carries on with it, or CancelAndWait ends it.
    if (!forever && now >= deadline) return WAIT_TIMEOUT;

    // The earliest moment the transfer may complete by a limit of its own.
    Nanos wake = forever ? kNever : deadline;
    // With 5000 ms to wait and a total limit 70 ms away, poll wakes after about 70 ms, and the
    // next Step completes the transfer by that limit.
    if (r.has_total && r.total_deadline < wake) wake = r.total_deadline;
    if (r.interval != 0 && r.done > 0 && r.last_byte + r.interval < wake)
      wake = r.last_byte + r.interval;

    pollfd pfd[2] = {
        {channel.Fd(), r.write ? channel.WriteEvents() : channel.ReadEvents(), 0},
        {m_cancelFd, POLLIN, 0}};
    const int rc = ::poll(pfd, m_cancelFd >= 0 ? 2 : 1,
                          wake == kNever ? -1 : PollTimeout(wake, now));
    if (rc < 0) {
      if (errno == EINTR) continue;  // the time left is recomputed above
      Complete(r, false);
      return WAIT_OBJECT_0;
    }
    if (m_cancelFd >= 0 && (pfd[1].revents & POLLIN)) {
      Complete(r, false);
      return WAIT_OBJECT_0;
    }
    // Not failed at once: bytes that arrived before the hang-up may still be readable, so one more
    // Step runs first.
    if (rc > 0 && (pfd[0].revents & (POLLERR | POLLHUP | POLLNVAL))) hung_up = true;
  }
}

DWORD FdTransfers::Wait(HANDLE event, DWORD timeout_ms) {
  auto it = m_events.find(event);
  if (it == m_events.end()) return WAIT_FAILED;
  if (it->second) return WAIT_OBJECT_0;
  if (Request* r = PendingFor(event)) return Drive(*r, timeout_ms);
  // Nothing can signal the event while we sleep: there are no threads.
  if (timeout_ms == kInfinite) return WAIT_FAILED;
  Pause(timeout_ms);
  return WAIT_TIMEOUT;
}

bool FdTransfers::GetResult(HANDLE channel, OVERLAPPED* ov,
                            DWORD* transferred) const {
  DWORD done = 0;
  bool ok = false;
  auto it = m_requests.find(ov);
  // The channel must match the one the transfer was started on; otherwise the answer is failure
  // with 0 bytes.
  if (it != m_requests.end() && it->second.channel == channel) {
    done = it->second.done;
    ok = it->second.state == State::kDone;
  }
  if (transferred != nullptr) *transferred = done;
  return ok;
}

void FdTransfers::CancelAndWait(HANDLE channel, OVERLAPPED* ov) {
  auto it = m_requests.find(ov);
  // A transfer that has already completed keeps its outcome, so its bytes still count after a late
  // cancel.
  if (it != m_requests.end() && it->second.channel == channel &&
      it->second.state == State::kPending)
    Complete(it->second, false);
}

bool FdTransfers::CancelRequested() const {
  // The byte is left unread, so the cancel stays in force for later waits and pauses until the
  // descriptor is drained or replaced.
  return m_cancelFd >= 0 && Readable(m_cancelFd);
}

std::uint64_t FdTransfers::NowMs() {
  return static_cast<std::uint64_t>(MonotonicNow() / kNanosPerMs);
}

void FdTransfers::Pause(DWORD ms) {
  const Nanos until = MonotonicNow() + static_cast<Nanos>(ms) * kNanosPerMs;
  if (m_cancelFd < 0) {
    SleepUntil(until);
    return;
  }
  for (;;) {
    const Nanos now = MonotonicNow();
    if (now >= until) return;
    pollfd pfd{m_cancelFd, POLLIN, 0};
    // Only a positive result ends the pause early; a time-out or an interrupting signal goes round
    // again and the clock decides.
    if (::poll(&pfd, 1, PollTimeout(until, now)) > 0) return;
  }
}

}  // namespace velmo::serial
