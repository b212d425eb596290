// Serial operations on a network serial server (telnet with the
// COM-PORT-OPTION over TCP), for a port named rfc2217://HOST:PORT.
//
// One object is one session with the server. The first OpenComm connects
// (at most kConnectTimeoutMs) and negotiates; closing the port keeps the
// connection, and the next OpenComm takes it up again, so that the run's
// close and reopen around a rate change never lets another client onto the
// server's port in between. The connection ends with the object.
//
// SetState is the line rate: SET-BAUDRATE with 8 data bits, no parity and
// one stop bit, waited for until the server confirms it or the reply
// time-out runs out. Purges are PURGE-DATA requests plus dropping what the
// client holds; DTR and RTS are SET-CONTROL requests. A server that does
// not answer those is not failing. Transfers and their time-outs are the
// descriptor engine's (fd_transfer.h), as on a local port: the session is
// the channel the engine reads and writes, so what the engine moves is the
// modem's data alone.
//
// Why the last failure happened is kept as data (Failure, FailureText),
// for the line that follows the run's own failure text.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "serial/rfc2217_session.h"
#include "serial/rfc2217_url.h"
#include "serial/serial_ops.h"
#include "serial/fd_transfer.h"
#include "serial/tcp_socket.h"

namespace velmo::serial {

inline constexpr std::uint32_t kConnectTimeoutMs = 5000;
// Every wait of one session together (connect, negotiation, each rate
// reply) ends at the latest this long after the connection was begun: as
// long as a whole run may take, so that no server stretches a run past it.
inline constexpr std::uint64_t kSessionLimitMs = 110000;
// What is still to be sent when the server reads nothing: past this, the
// server has stopped reading.
inline constexpr std::size_t kMaxUnsent = 64 * 1024;
// Taken from the socket by one pass, so that a flood never holds a wait
// past its cancel check or its deadline.
inline constexpr std::size_t kPumpBytes = 64 * 1024;

enum class NetworkFailure {
  kNone,
  kNotResolved,       // the host name did not resolve
  kRefused,           // nothing listens there
  kNoAnswer,          // no answer to the connection: a firewall, a wrong address
  kNotRfc2217,        // the server refused the COM-PORT-OPTION, or said nothing
  kRateNotConfirmed,  // no reply to SET-BAUDRATE within the reply time-out
  kRateRefused,       // the server set another rate or framing than asked
  kClosed,            // the server closed the connection
  kClosedSaying,      // the server closed it at once with a word of its own on why
  kFlooded,           // the server sent more than the session keeps, or only negotiation
  kNotReading,        // the server stopped reading what was sent to it
  kCancelled,         // a signal ended the run
};

// The stable name of a failure, for reports ("not_resolved", ...).
const char* NetworkFailureName(NetworkFailure failure);

class Rfc2217SerialOps : public ISerialOps {
 public:
  // `url` is kept as given, for messages; `address` is its parsed form.
  Rfc2217SerialOps(const std::string& url, const Address& address);
  ~Rfc2217SerialOps() override;

  // As for local ports: when fd becomes readable, every wait ends at once
  // and every transfer fails. -1: none.
  void SetCancelFd(int fd) {
    socket_.SetCancelFd(fd);
    transfers_.SetCancelFd(fd);
  }

  // Each stage of a run (the run, the check, the verification) bounds the
  // waits of the session as it does its transfers; with none given, they
  // end kSessionLimitMs after the first open at the latest.
  void SetWaitDeadline(std::uint64_t at_ms) override { run_deadline_ = at_ms; }

  NetworkFailure Failure() const { return failure_; }
  bool OnlyRateRefused() const override { return failure_ == NetworkFailure::kRateRefused; }
  // One line that says why, in plain English; empty when nothing failed.
  const std::string& FailureText() const { return failure_text_; }
  // What the server said it is (COM-PORT-OPTION signature); empty if none.
  const std::string& Signature() const { return session_.Signature(); }
  // The session is up (connected and not closed by the server).
  bool Connected() const { return socket_.IsOpen(); }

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
  BOOL CloseOne(HANDLE handle) override;
  void Pause(DWORD ms) override;
  std::uint64_t NowMs() override { return Transfers::NowMs(); }
  DWORD LastSystemError() const override { return 0; }

 private:
  using Transfers = serial::FdTransfers;
  class Channel;

  bool Connect();
  // Keeps the failure and its line (printf-style; null: no line).
  BOOL FailEchoed();
  BOOL Fail(NetworkFailure failure, const char* format, ...)
#ifdef __GNUC__
      __attribute__((format(printf, 3, 4)))
#endif
      ;
  void Ended();  // the session is over: keep what ended it for later opens
  void Lost();
  // The server went past a limit of what the session keeps for it.
  void Overrun();
  // `ms` from now, or the session's deadline when that comes first.
  std::uint64_t Bounded(std::uint64_t ms);
  // Sends what can go and takes in what has come, without waiting.
  void Pump();
  // Waits for the socket, at most until `until` (monotonic ms).
  void WaitUntil(std::uint64_t until);
  // The channel's side: the modem's data out of and into the session.
  long ReadData(void* data, std::size_t count);
  long WriteData(const void* data, std::size_t count);

  const std::string url_;
  const Address address_;
  TcpSocket socket_;
  Rfc2217Session session_;
  Transfers transfers_;
  bool ever_connected_ = false;
  std::uint64_t deadline_ = 0;  // 0: set at the first open
  std::uint64_t run_deadline_ = UINT64_MAX;  // the stage's; UINT64_MAX: none
  HANDLE port_ = nullptr;  // the engine's channel while the port is open
  DWORD rate_ = 9600;      // as last confirmed
  bool line_set_ = false;   // a line rate has been confirmed on this session
  NetworkFailure failure_ = NetworkFailure::kNone;
  std::string failure_text_;
  // What ended the session, when it has ended.
  NetworkFailure end_failure_ = NetworkFailure::kClosed;
  std::string end_text_;
};

}  // namespace velmo::serial
