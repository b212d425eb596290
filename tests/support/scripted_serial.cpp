/*
 * Simulates a serial port on a virtual clock. Bytes from the far end wait in one queue sorted by
 * arrival time, and count as arrived once the clock reaches them. StartRead only notes the
 * request; Wait then moves bytes into the caller's buffer and advances the clock, while an
 * accepted write completes at once. Reads and writes share one transfer record, so a new start
 * replaces the previous result, which GetResult must fetch first. LogOf, Written and Paused are
 * worked out from the shared log.
 */
#include "scripted_serial.h"

#include <algorithm>

// Feed(100, "OK", 5) queues O for 100 and K for 105.
void CScriptedSerial::Feed(Ms at, const std::string& bytes, Ms spacing,
                           DWORD sent_rate) {
  for (unsigned char c : bytes) {
    Byte b{at, c, sent_rate};
    // Keep arrival order; bytes fed for the same instant stay in feed order.
    auto pos = std::upper_bound(
        incoming_.begin(), incoming_.end(), b,
        [](const Byte& x, const Byte& y) { return x.at < y.at; });
    incoming_.insert(pos, b);
    at += spacing;
  }
}

// Since the queue is sorted, popping from the back can stop at the first byte already due.
void CScriptedSerial::DropFuture() {
  while (!incoming_.empty() && incoming_.back().at > now_) incoming_.pop_back();
}

// Garbling follows the port's rate at the time of the call: O (0x4F) sent at 9600 shows as 0xCF
// while the port is at 2400.
std::string CScriptedSerial::Pending() const {
  std::string out;
  for (const Byte& b : incoming_)
    if (b.at <= now_) out += static_cast<char>(Received(b));
  return out;
}

std::vector<CScriptedSerial::Record> CScriptedSerial::LogOf(
    Record::Kind kind) const {
  std::vector<Record> out;
  for (const Record& r : log_)
    if (r.kind == kind) out.push_back(r);
  return out;
}

std::string CScriptedSerial::Written() const {
  std::string out;
  for (const Record& r : log_)
    if (r.kind == Record::kWrite) out += r.text;
  return out;
}

CScriptedSerial::Ms CScriptedSerial::Paused() const {
  Ms total = 0;
  for (const Record& r : log_)
    if (r.kind == Record::kPause) total += r.value;
  return total;
}

// Values are made up (0x1000, 0x1010, ...) and not reused, so a closed handle cannot match a newer
// one.
HANDLE CScriptedSerial::NewHandle() {
  HANDLE h = reinterpret_cast<HANDLE>(next_handle_);
  next_handle_ += 0x10;
  live_.insert(h);
  return h;
}

HANDLE CScriptedSerial::OpenComm(LPCSTR name, DWORD access, DWORD share,
                                 DWORD disposition, DWORD flags) {
  last_open_name = name;
  last_access = access;
  last_share = share;
  last_disposition = disposition;
  last_flags = flags;
  // Logged before the checks, so refused opens appear too.
  log_.push_back({Record::kOpen, now_, name, 0});
  // One opener at a time, as with share mode 0.
  if (faults.missing_devices.count(name) || port_open_)
    return INVALID_HANDLE_VALUE;
  port_ = NewHandle();
  port_open_ = true;
  return port_;
}

BOOL CScriptedSerial::GetState(HANDLE port, DCB* dcb) {
  if (!IsPort(port) || faults.get_state) return FALSE;
  *dcb = rate_ == 0 ? initial_dcb : last_dcb;
  return TRUE;
}

BOOL CScriptedSerial::SetState(HANDLE port, const DCB* dcb) {
  // Worked out afresh on each call, so an accepted rate clears an earlier refusal.
  rate_refused_ = IsPort(port) && dcb != nullptr && faults.refused_rates.count(dcb->BaudRate);
  if (!IsPort(port) || faults.set_state ||
      faults.refused_rates.count(dcb->BaudRate))
    return FALSE;
  last_dcb = *dcb;
  rate_ = dcb->BaudRate;
  log_.push_back({Record::kSetState, now_, {}, dcb->BaudRate});
  return TRUE;
}

BOOL CScriptedSerial::SetTimeouts(HANDLE port, const COMMTIMEOUTS* timeouts) {
  if (!IsPort(port) || faults.set_timeouts) return FALSE;
  last_timeouts = *timeouts;
  return TRUE;
}

HANDLE CScriptedSerial::CreateManualEvent() {
  if (faults.create_event) return nullptr;
  HANDLE h = NewHandle();
  events_[h] = false;
  return h;
}

void CScriptedSerial::ResetSignal(HANDLE event) {
  auto it = events_.find(event);
  if (it != events_.end()) it->second = false;
}

void CScriptedSerial::Complete(bool ok) {
  xfer_.ok = ok;
  xfer_.complete = true;
  xfer_.active = false;
  auto it = events_.find(xfer_event_);
  if (it != events_.end()) it->second = true;
}

void CScriptedSerial::StartWrite(HANDLE port, const void* data, DWORD count,
                                 OVERLAPPED* ov) {
  xfer_ = Transfer{};
  xfer_event_ = ov->hEvent;
  if (!IsPort(port) || now_ >= faults.hangup_at) {
    Complete(false);
    return;
  }
  // Left active and unsignalled: Wait uses up its whole timeout, and CancelAndWait ends the
  // transfer.
  if (faults.write_stalls) {
    xfer_.active = true;
    return;
  }
  std::string bytes(static_cast<const char*>(data), count);
  log_.push_back({Record::kWrite, now_, bytes, rate_});
  xfer_.done = count;
  Complete(true);
  // Called last, so the write is logged and complete before the peer feeds its reply.
  if (peer_) peer_->OnWrite(*this, bytes);
}

// The buffer must stay valid until the read completes or is cancelled. An event still signalled
// from before makes Wait return with nothing read, hence ResetSignal first.
void CScriptedSerial::StartRead(HANDLE port, void* data, DWORD count,
                                OVERLAPPED* ov) {
  xfer_ = Transfer{};
  xfer_event_ = ov->hEvent;
  if (!IsPort(port)) {
    Complete(false);
    return;
  }
  xfer_.active = true;
  xfer_.is_read = true;
  xfer_.data = static_cast<unsigned char*>(data);
  xfer_.count = count;
}

DWORD CScriptedSerial::Wait(HANDLE event, DWORD timeout_ms) {
  auto it = events_.find(event);
  if (it == events_.end()) return WAIT_FAILED;
  if (it->second) return WAIT_OBJECT_0;
  // From 100 with a timeout of 50, a two-byte read with bytes due at 120 and 170 takes the first,
  // then times out at 150 with done at 1, still active.
  const Ms deadline = now_ + timeout_ms;
  if (xfer_.active && xfer_event_ == event && xfer_.is_read) {
    const Ms limit = std::min(deadline, faults.hangup_at);
    while (xfer_.done < xfer_.count && !incoming_.empty() &&
           incoming_.front().at <= limit &&
           incoming_.front().at < faults.hangup_at) {
      // A byte that arrived earlier must not turn the clock back.
      now_ = std::max(now_, incoming_.front().at);
      const unsigned char c = Received(incoming_.front());
      incoming_.pop_front();
      xfer_.data[xfer_.done++] = c;
      log_.push_back({Record::kRead, now_, std::string(1, static_cast<char>(c)), 0});
    }
    if (xfer_.done == xfer_.count) {
      Complete(true);
      return WAIT_OBJECT_0;
    }
    if (faults.hangup_at <= deadline) {
      now_ = std::max(now_, faults.hangup_at);
      Complete(false);
      return WAIT_OBJECT_0;
    }
  }
  now_ = deadline;
  return WAIT_TIMEOUT;
}

BOOL CScriptedSerial::GetResult(HANDLE, OVERLAPPED* ov, DWORD* transferred) {
  if (ov->hEvent != xfer_event_ || !xfer_.complete) return FALSE;
  *transferred = xfer_.done;
  return xfer_.ok ? TRUE : FALSE;
}

// Bytes already read stay counted for GetResult, though it returns FALSE; a finished transfer is
// left alone.
void CScriptedSerial::CancelAndWait(HANDLE, OVERLAPPED*) {
  if (xfer_.active) {
    xfer_.active = false;
    xfer_.complete = true;
    xfer_.ok = false;
  }
}

BOOL CScriptedSerial::PurgeQueues(HANDLE port, DWORD flags) {
  log_.push_back({Record::kPurge, now_, {}, flags});
  if (!IsPort(port)) return FALSE;
  // Bytes due later survive the purge, like data still on the wire.
  if (flags & PURGE_RXCLEAR)
    while (!incoming_.empty() && incoming_.front().at <= now_) {
      if (dropped_.size() < 64) dropped_ += static_cast<char>(Received(incoming_.front()));
      incoming_.pop_front();
    }
  return TRUE;
}

BOOL CScriptedSerial::CloseOne(HANDLE handle) {
  if (!live_.erase(handle)) return FALSE;
  if (handle == port_) {
    log_.push_back({Record::kClose, now_, {}, 0});
    port_open_ = false;
    port_ = INVALID_HANDLE_VALUE;
    // The driver's buffer goes with the handle; what is still on the wire
    // arrives for whoever opens the port next.
    while (!incoming_.empty() && incoming_.front().at <= now_)
      incoming_.pop_front();
  } else {
    // Waiting on this event afterwards gives WAIT_FAILED.
    events_.erase(handle);
  }
  return TRUE;
}

void CScriptedSerial::Pause(DWORD ms) {
  log_.push_back({Record::kPause, now_, {}, ms});
  now_ += ms;
}
