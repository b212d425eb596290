// A scripted serial line on a virtual clock, for tests.
//
// The clock moves only when the code under test waits or pauses. A test
// schedules what the far end sends (Feed) or attaches a peer that answers
// writes, runs the code, and then inspects what was written, purged and
// paused, and when. Faults of every platform step can be switched on.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "serial/serial_ops.h"

class CScriptedSerial;

// The far end of the line: sees every write and every (re)configuration.
class IScriptedPeer {
 public:
  virtual ~IScriptedPeer() = default;
  virtual void OnWrite(CScriptedSerial& line, const std::string& bytes) = 0;
};

class CScriptedSerial : public ISerialOps {
 public:
  using Ms = std::uint64_t;

  struct Record {
    enum Kind { kOpen, kSetState, kWrite, kPurge, kPause, kClose, kRead };
    Kind kind;
    Ms at;
    std::string text;  // device name, bytes written or the byte read
    DWORD value;       // rate, purge flags, pause length
  };

  struct Faults {
    std::set<std::string> missing_devices;  // OpenComm fails for these names
    bool get_state = false;
    bool set_state = false;
    bool set_timeouts = false;
    bool create_event = false;
    std::set<DWORD> refused_rates;  // SetState fails at these rates
    // A refused rate is refused alone, the port staying usable at others,
    // as a network server's refusal is.
    bool only_rate_refused = false;
    DWORD system_error = 0;         // what LastSystemError says, as a driver's code
    bool write_stalls = false;      // writes never complete
    Ms hangup_at = UINT64_MAX;      // from here on, reads end in error
  };

  CScriptedSerial() = default;

  // Bytes that arrive at `at`, one every `spacing` ms after the first.
  // Bytes sent at a line rate (sent_rate != 0) that differs from the port's
  // rate when they are read come out garbled, as framing errors would: high
  // bit set, so they never form CR or LF.
  void Feed(Ms at, const std::string& bytes, Ms spacing = 0,
            DWORD sent_rate = 0);
  void FeedNow(const std::string& bytes) { Feed(now_, bytes); }
  // Forgets the bytes scheduled to arrive after now.
  void DropFuture();
  void SetPeer(IScriptedPeer* peer) { peer_ = peer; }

  DWORD LastSystemError() const override { return faults.system_error; }
  bool OnlyRateRefused() const override { return faults.only_rate_refused && rate_refused_; }

  Ms Now() const { return now_; }
  DWORD CurrentRate() const { return rate_; }
  bool PortOpen() const { return port_open_; }
  // Handles (port and events) not yet closed.
  std::size_t LiveHandles() const { return live_.size(); }
  // Bytes that have arrived and not yet been read or purged.
  std::string Pending() const;

  const std::vector<Record>& Log() const { return log_; }
  std::vector<Record> LogOf(Record::Kind kind) const;
  // Everything written since construction, in order.
  std::string Written() const;
  // Total of all pauses.
  Ms Paused() const;

  Faults faults;
  DCB initial_dcb{};  // what GetState reports for a freshly opened port

  // ISerialOps
  HANDLE OpenComm(LPCSTR name, DWORD access, DWORD share, DWORD disposition,
                  DWORD flags) override;
  BOOL GetState(HANDLE port, DCB* dcb) override;
  BOOL SetState(HANDLE port, const DCB* dcb) override;
  BOOL SetTimeouts(HANDLE port, const COMMTIMEOUTS* timeouts) override;
  HANDLE CreateManualEvent() override;
  void ResetSignal(HANDLE event) override;
  void StartWrite(HANDLE port, const void* data, DWORD count,
                  OVERLAPPED* ov) override;
  void StartRead(HANDLE port, void* data, DWORD count, OVERLAPPED* ov) override;
  DWORD Wait(HANDLE event, DWORD timeout_ms) override;
  BOOL GetResult(HANDLE port, OVERLAPPED* ov, DWORD* transferred) override;
  void CancelAndWait(HANDLE port, OVERLAPPED* ov) override;
  BOOL PurgeQueues(HANDLE port, DWORD flags) override;
  std::string TakeDroppedInput() override {
    std::string dropped;
    dropped.swap(dropped_);
    return dropped;
  }
  BOOL CloseOne(HANDLE handle) override;
  void Pause(DWORD ms) override;
  std::uint64_t NowMs() override { return now_; }

  // Last settings applied.
  DCB last_dcb{};
  COMMTIMEOUTS last_timeouts{};
  std::string last_open_name;
  DWORD last_access = 0, last_share = 0, last_disposition = 0, last_flags = 0;

 private:
  struct Byte {
    Ms at;
    unsigned char value;
    DWORD sent_rate;
  };
  unsigned char Received(const Byte& b) const {
    return b.sent_rate && b.sent_rate != rate_ ? b.value | 0x80 : b.value;
  }
  struct Transfer {
    bool active = false;
    bool is_read = false;
    unsigned char* data = nullptr;
    DWORD count = 0;
    DWORD done = 0;
    bool ok = false;
    bool complete = false;
  };

  HANDLE NewHandle();
  bool IsPort(HANDLE h) const { return h == port_ && port_open_; }
  void Complete(bool ok);

  Ms now_ = 0;
  std::deque<Byte> incoming_;
  std::string dropped_;  // by receive purges, until taken
  bool rate_refused_ = false;  // by the last SetState
  std::vector<Record> log_;
  std::set<HANDLE> live_;
  std::map<HANDLE, bool> events_;  // signalled?
  std::uintptr_t next_handle_ = 0x1000;
  HANDLE port_ = INVALID_HANDLE_VALUE;
  bool port_open_ = false;
  DWORD rate_ = 0;
  Transfer xfer_;
  HANDLE xfer_event_ = nullptr;
  IScriptedPeer* peer_ = nullptr;
};
