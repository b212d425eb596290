// Serial operations that log what passes through them.
//
// Wraps the real operations and writes a transcript line for each port
// opened and closed, each line rate set, each write (the bytes sent) and the
// bytes received, with milliseconds since construction, counted on the
// inner operations' own clock (a virtual one in tests). Received bytes are
// gathered up to each LF, or until anything else happens on the line, and
// stamped with the time of their first byte. Reads and writes that end
// without their bytes are logged too, so a silent modem shows as such.
// A SIM card's PIN in a command that carries one (AT+CPIN, AT+CLCK,
// AT+CPWD), sent or echoed, shows as "****".
#pragma once

#include <functional>
#include <map>
#include <set>
#include <string>

#include "serial/serial_ops.h"

class CTranscriptSerialOps : public ISerialOps {
 public:
  using Sink = std::function<void(const std::string& line)>;

  // inner must outlive this object; sink receives whole lines with their LF.
  // shown: the port's name in the open lines, as the user gave it; empty:
  // the name the run opens.
  CTranscriptSerialOps(ISerialOps& inner, Sink sink, std::string shown = std::string());
  ~CTranscriptSerialOps() override;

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
  std::string TakeDroppedInput() override { return m_inner.TakeDroppedInput(); }
  BOOL CloseOne(HANDLE handle) override;
  void Pause(DWORD ms) override;
  std::uint64_t NowMs() override { return m_inner.NowMs(); }
  DWORD LastSystemError() const override { return m_inner.LastSystemError(); }
  bool OnlyRateRefused() const override { return m_inner.OnlyRateRefused(); }
  void SetWaitDeadline(std::uint64_t at_ms) override { m_inner.SetWaitDeadline(at_ms); }

  // Bytes as the transcript shows them: [CR], [LF], other control and
  // non-ASCII bytes as [hh].

 private:
  struct Transfer {
    bool read;
    const unsigned char* data;
    DWORD count;
    DWORD timeout_ms = 0;  // of a wait that ran out; 0 when none did
  };

  // Milliseconds since construction: the stamp of a line.
  unsigned long Elapsed();
  void Log(unsigned long at, const std::string& text);
  void FlushReceived();

  ISerialOps& m_inner;
  Sink m_sink;
  const std::string m_shown;
  const std::uint64_t m_start;
  std::set<HANDLE> m_ports;
  std::map<OVERLAPPED*, Transfer> m_transfers;  // started, not yet reported
  std::string m_received;                       // gathered, not yet logged
  unsigned long m_receivedAt = 0;
};
