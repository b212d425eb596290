// One connection to a COM port, and the AT-command exchange over it.
//
// Every operation blocks the calling thread until it is done or its time-out
// has run out; at most one transfer is outstanding, and none once a timed
// operation has returned. Failures of Open leave a text in m_strError; the
// transfers and the AT exchange report only their result.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "serial/serial_ops.h"
#include "serial/win_types.h"

class CComPort {
 public:
  // Fixed values of the AT exchange.
  static constexpr DWORD kSendPauseMs = 50;      // receive purge .. write
  static constexpr DWORD kExecPauseMs = 100;     // before each command
  static constexpr DWORD kExecWriteTimeoutMs = 5000;
  static constexpr DWORD kPurgePauseMs = 100;
  static constexpr DWORD kReadIntervalTimeoutMs = 10000;

  // Every ReadResponse also has an overall deadline, so that a device that
  // keeps sending bytes without ever framing a line cannot hold it for long
  // (each byte before the line start may otherwise take the whole time-out).
  // The deadline leaves room for everything a modem sends for one line at
  // the line rate: its echo (at most 16 bytes for our longest command and
  // its CR), CR LF, up to 255 characters, CR LF and a blank line or two,
  // kAnswerBytes in all at 10 bits a byte, plus the caller's time-out for
  // the first byte and one further second for a pause inside the answer.
  // At 300 bit/s that is time-out + 1000 + 9334 ms; at 9600 time-out +
  // 1000 + 292 ms. A modem that starts its answer within the time-out and
  // sends it at the line rate is never cut short.
  static constexpr DWORD kAnswerBytes = 280;
  static DWORD AttemptBudgetMs(DWORD nTimeout, DWORD nBaudRate);
  static constexpr std::uint64_t kNoDeadline = UINT64_MAX;

  // ops must outlive the connection.
  CComPort(BYTE nPort, DWORD nBaudRate, ISerialOps& ops);
  ~CComPort();
  CComPort(const CComPort&) = delete;
  CComPort& operator=(const CComPort&) = delete;

  BOOL Open();
  void Close();
  void Purge(BOOL bTransmit, BOOL bReceive);

  BOOL WriteTimed(HANDLE& hPort, const void* pData, DWORD nCount,
                  OVERLAPPED& ov, DWORD nTimeout);
  BOOL ReadTimed(HANDLE& hPort, void* pData, DWORD nCount, OVERLAPPED& ov,
                 DWORD nTimeout);

  BOOL SendCommand(const char* pszCommand, DWORD nWriteTimeout);
  // Reads one response line into pBuffer (at least 256 bytes, or null).
  // Returns its length, 1..255, or 0 on failure.
  DWORD ReadResponse(char* pBuffer, DWORD nTimeout);
  // The same, ending at `deadline` (on the operations' clock) at the latest.
  DWORD ReadResponseBy(char* pBuffer, DWORD nTimeout, std::uint64_t deadline);
  BOOL ExecCommand(const char* pszCommand, DWORD nTimeout, DWORD nAttempts);

  // No wait of any transfer reaches past this moment (operations' clock):
  // a whole run is bounded whatever the device does.
  void SetRunDeadline(std::uint64_t at_ms) {
    m_nRunDeadline = at_ms;
    m_ops.SetWaitDeadline(at_ms);
  }
  std::uint64_t RunDeadline() const { return m_nRunDeadline; }
  // The last line ReadResponse returned since the last SendCommand; empty
  // when none.
  const std::string& LastLine() const { return m_strLastLine; }
  // Whether a transfer since the last SendCommand ended in error rather
  // than by its time-out: the line itself failed (a hang-up, an adapter
  // pulled out), which no waiting for an answer can mend.
  bool LineFailed() const { return m_bLineFailed; }
  // Every byte read since the last SendCommand (the first kHeardBytes),
  // framed or not: an echo or noise that never made a line still shows.
  const std::string& Heard() const { return m_strHeard; }
  // What the last SendCommand's purges dropped: bytes that came after the
  // command before it had stopped waiting for them.
  const std::string& DroppedBeforeSend() const { return m_strDropped; }
  static constexpr std::size_t kHeardBytes = 64;
  ISerialOps& Ops() { return m_ops; }

  BOOL m_bOpen = FALSE;
  HANDLE m_hPort = INVALID_HANDLE_VALUE;
  OVERLAPPED m_ov{};
  const BYTE m_nPort;
  DWORD m_nBaudRate;
  std::string m_strError;  // UTF-8
  // The system's error code behind m_strError (errno, GetLastError); 0 when
  // there is none or it is not known.
  DWORD m_nSystemError = 0;

 private:
  enum class Direction { kRead, kWrite };

  BOOL OpenDevice();
  BOOL SetError(const char* pszText);
  BOOL CloseCommHandle(HANDLE& hHandle);
  void CloseEvent();
  BOOL Transfer(Direction dir, HANDLE& hPort, void* pData, DWORD nCount,
                OVERLAPPED& ov, DWORD nTimeout);

  ISerialOps& m_ops;
  std::uint64_t m_nRunDeadline = kNoDeadline;
  std::string m_strLastLine;
  bool m_bLineFailed = false;
  std::string m_strHeard;
  std::string m_strDropped;
};
