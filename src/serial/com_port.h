// One connection to a COM port, and the AT-command exchange over it.
//
// Every operation blocks the calling thread until it is done or its time-out
// has run out; at most one transfer is outstanding, and none once a timed
// operation has returned. Failures of Open leave a text in m_strError; the
// transfers and the AT exchange report only their result.
#pragma once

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
  BOOL ExecCommand(const char* pszCommand, DWORD nTimeout, DWORD nAttempts);

  BOOL m_bOpen = FALSE;
  HANDLE m_hPort = INVALID_HANDLE_VALUE;
  OVERLAPPED m_ov{};
  const BYTE m_nPort;
  DWORD m_nBaudRate;
  std::string m_strError;  // UTF-8

 private:
  enum class Direction { kRead, kWrite };

  BOOL OpenDevice();
  BOOL SetError(const char* pszText);
  BOOL CloseCommHandle(HANDLE& hHandle);
  void CloseEvent();
  BOOL Transfer(Direction dir, HANDLE& hPort, void* pData, DWORD nCount,
                OVERLAPPED& ov, DWORD nTimeout);

  ISerialOps& m_ops;
};
