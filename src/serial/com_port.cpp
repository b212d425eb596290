#include "serial/com_port.h"

#include <cstdio>
#include <cstring>

#include "serial/port_texts.h"
#include "serial/response_framer.h"

CComPort::CComPort(BYTE nPort, DWORD nBaudRate, ISerialOps& ops)
    : m_nPort(nPort), m_nBaudRate(nBaudRate), m_ops(ops) {}

CComPort::~CComPort() {
  // Not through Close: a handle whose closing failed earlier is tried again.
  CloseCommHandle(m_hPort);
  CloseEvent();
}

DWORD CComPort::AttemptBudgetMs(DWORD nTimeout, DWORD nBaudRate) {
  const std::uint64_t rate = nBaudRate != 0 ? nBaudRate : 300;
  const std::uint64_t line_ms = (kAnswerBytes * 10ull * 1000 + rate - 1) / rate;
  const std::uint64_t total = nTimeout + 1000ull + line_ms;
  return total > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<DWORD>(total);
}

BOOL CComPort::SetError(const char* pszText) {
  m_strError = pszText;
  m_nSystemError = m_ops.LastSystemError();
  return FALSE;
}

BOOL CComPort::Open() {
  m_strError.clear();
  m_nSystemError = 0;
  if (m_bOpen) return SetError(velmo::serial::kBusy);

  m_hPort = INVALID_HANDLE_VALUE;
  std::memset(&m_ov, 0, sizeof m_ov);
  m_bOpen = TRUE;
  if (OpenDevice()) return TRUE;
  Close();  // releases whatever OpenDevice acquired; the text stays
  return FALSE;
}

BOOL CComPort::OpenDevice() {
  if (!m_bOpen) return FALSE;
  m_strError.clear();

  // Ports from 10 up are reachable only through the device namespace.
  char szName[16];
  std::snprintf(szName, sizeof szName, m_nPort < 10 ? "COM%d" : "\\\\.\\COM%d",
                static_cast<int>(m_nPort));

  m_hPort = m_ops.OpenComm(szName, GENERIC_READ | GENERIC_WRITE, 0,
                           OPEN_EXISTING, FILE_FLAG_OVERLAPPED);
  if (m_hPort == INVALID_HANDLE_VALUE) return SetError(velmo::serial::kOpen);

  DCB dcb;
  std::memset(&dcb, 0, sizeof dcb);
  dcb.DCBlength = sizeof dcb;
  if (!m_ops.GetState(m_hPort, &dcb)) return SetError(velmo::serial::kReadDcb);

  // Rate, framing and the two output lines; flow control and everything
  // else stay as the port had them.
  dcb.BaudRate = m_nBaudRate;
  dcb.fDtrControl = DTR_CONTROL_ENABLE;
  dcb.fDsrSensitivity = FALSE;
  dcb.fRtsControl = RTS_CONTROL_ENABLE;
  dcb.ByteSize = 8;
  dcb.Parity = NOPARITY;
  dcb.StopBits = ONESTOPBIT;
  if (!m_ops.SetState(m_hPort, &dcb)) return SetError(velmo::serial::kWriteDcb);

  // No total time-outs: the timed transfers set the limits callers see.
  COMMTIMEOUTS timeouts{};
  timeouts.ReadIntervalTimeout = kReadIntervalTimeoutMs;
  if (!m_ops.SetTimeouts(m_hPort, &timeouts))
    return SetError(velmo::serial::kWriteTimeouts);

  m_ov.Offset = 0;
  m_ov.OffsetHigh = 0;
  m_ov.hEvent = m_ops.CreateManualEvent();
  // The transfers cannot work without their event: fail here, not later.
  if (m_ov.hEvent == nullptr) {
    SetError(velmo::serial::kCreateEvent);
    m_nSystemError = 0;
    return FALSE;
  }
  return TRUE;
}

void CComPort::CloseEvent() {
  if (m_ov.hEvent != nullptr) {
    m_ops.CloseOne(m_ov.hEvent);
    m_ov.hEvent = nullptr;
  }
}

void CComPort::Close() {
  if (!m_bOpen) return;
  CloseCommHandle(m_hPort);
  CloseEvent();
  m_bOpen = FALSE;
}

BOOL CComPort::CloseCommHandle(HANDLE& hHandle) {
  if (hHandle == INVALID_HANDLE_VALUE) return TRUE;
  if (!m_ops.CloseOne(hHandle)) return FALSE;
  hHandle = INVALID_HANDLE_VALUE;
  return TRUE;
}

void CComPort::Purge(BOOL bTransmit, BOOL bReceive) {
  DWORD flags = 0;
  if (bTransmit) flags |= PURGE_TXABORT | PURGE_TXCLEAR;
  if (bReceive) flags |= PURGE_RXABORT | PURGE_RXCLEAR;
  if (m_hPort != INVALID_HANDLE_VALUE) m_ops.PurgeQueues(m_hPort, flags);
  m_ops.Pause(kPurgePauseMs);
}

BOOL CComPort::Transfer(Direction dir, HANDLE& hPort, void* pData,
                        DWORD nCount, OVERLAPPED& ov, DWORD nTimeout) {
  if (hPort == INVALID_HANDLE_VALUE) return FALSE;

  m_ops.ResetSignal(ov.hEvent);
  if (dir == Direction::kWrite)
    m_ops.StartWrite(hPort, pData, nCount, &ov);
  else
    m_ops.StartRead(hPort, pData, nCount, &ov);

  DWORD nWait = nTimeout;
  if (m_nRunDeadline != kNoDeadline) {
    const std::uint64_t now = m_ops.NowMs();
    const std::uint64_t left = m_nRunDeadline > now ? m_nRunDeadline - now : 0;
    if (left < nWait) nWait = static_cast<DWORD>(left);
  }
  const bool signalled = m_ops.Wait(ov.hEvent, nWait) == WAIT_OBJECT_0;
  // Never return with the transfer outstanding: the buffer and the block
  // may be reused or released as soon as we return.
  if (!signalled) m_ops.CancelAndWait(hPort, &ov);

  // A completed transfer counts only when it moved every byte without error:
  // a pulled adapter or a hang-up completes reads at once with nothing read.
  // A transfer that completed just as it was being cancelled is kept, so that
  // the byte it took is not lost.
  DWORD nDone = 0;
  const BOOL bDone = m_ops.GetResult(hPort, &ov, &nDone) && nDone == nCount;
  if (signalled && !bDone) m_bLineFailed = true;
  return bDone;
}

BOOL CComPort::WriteTimed(HANDLE& hPort, const void* pData, DWORD nCount,
                          OVERLAPPED& ov, DWORD nTimeout) {
  return Transfer(Direction::kWrite, hPort, const_cast<void*>(pData), nCount,
                  ov, nTimeout);
}

BOOL CComPort::ReadTimed(HANDLE& hPort, void* pData, DWORD nCount,
                         OVERLAPPED& ov, DWORD nTimeout) {
  return Transfer(Direction::kRead, hPort, pData, nCount, ov, nTimeout);
}

BOOL CComPort::SendCommand(const char* pszCommand, DWORD nWriteTimeout) {
  std::string line(pszCommand);
  line += '\r';
  m_strLastLine.clear();
  m_bLineFailed = false;
  m_strHeard.clear();
  m_ops.TakeDroppedInput();  // of purges before this command's
  // Drop unread lines of earlier commands; pending reads are not aborted.
  if (m_hPort != INVALID_HANDLE_VALUE) m_ops.PurgeQueues(m_hPort, PURGE_RXCLEAR);
  m_ops.Pause(kSendPauseMs);
  // Whatever came in during the pause cannot be the answer to this command
  // either (the modem has not heard it yet): the tail of an earlier answer
  // still on its way. Dropped too, so that it is not read as this answer.
  if (m_hPort != INVALID_HANDLE_VALUE) m_ops.PurgeQueues(m_hPort, PURGE_RXCLEAR);
  m_strDropped = m_ops.TakeDroppedInput();
  return WriteTimed(m_hPort, line.data(), static_cast<DWORD>(line.size()), m_ov,
                    nWriteTimeout);
}

DWORD CComPort::ReadResponse(char* pBuffer, DWORD nTimeout) {
  return ReadResponseBy(pBuffer, nTimeout,
                        m_ops.NowMs() + AttemptBudgetMs(nTimeout, m_nBaudRate));
}

DWORD CComPort::ReadResponseBy(char* pBuffer, DWORD nTimeout,
                               std::uint64_t deadline) {
  if (m_hPort == INVALID_HANDLE_VALUE) return 0;
  CResponseFramer framer(pBuffer);
  for (;;) {
    const std::uint64_t now = m_ops.NowMs();
    if (now >= deadline) return 0;
    DWORD nWait = framer.NextTimeout(nTimeout);
    if (deadline - now < nWait) nWait = static_cast<DWORD>(deadline - now);
    unsigned char byte = 0;
    if (!ReadTimed(m_hPort, &byte, 1, m_ov, nWait)) return 0;
    if (m_strHeard.size() < kHeardBytes) m_strHeard += static_cast<char>(byte);
    switch (framer.Feed(byte)) {
      case CResponseFramer::Result::kMore:
        break;
      case CResponseFramer::Result::kDone:
        if (pBuffer) m_strLastLine.assign(pBuffer, framer.Count());
        return framer.Count();
      case CResponseFramer::Result::kGiveUp:
        return 0;
    }
  }
}

BOOL CComPort::ExecCommand(const char* pszCommand, DWORD nTimeout,
                           DWORD nAttempts) {
  m_ops.Pause(kExecPauseMs);
  if (!SendCommand(pszCommand, kExecWriteTimeoutMs)) return FALSE;
  char szLine[256];
  for (DWORD attempt = 0; attempt < nAttempts; ++attempt) {
    if (ReadResponse(szLine, nTimeout) != 0 &&
        (std::strcmp(szLine, "OK") == 0 || std::strcmp(szLine, "ok") == 0))
      return TRUE;
  }
  return FALSE;
}
