/*
 * Passes serial calls on to another set of operations and writes a timed transcript of them to a
 * sink. StartWrite and StartRead note each transfer under its OVERLAPPED, Wait marks those whose
 * time ran out, and GetResult takes the note away and decides what to log. Written bytes are
 * logged when the write starts; received ones gather in m_received until FlushReceived sends them
 * out as one line. PINs are masked on both paths before the text reaches the sink.
 */
#include "serial/transcript_serial_ops.h"

#include <cctype>
#include <cstdio>
#include <utility>

#include "base/byte_text.h"

using velmo::base::VisibleBytes;

CTranscriptSerialOps::CTranscriptSerialOps(ISerialOps& inner, Sink sink, std::string shown)
    : m_inner(inner),
      m_sink(std::move(sink)),
      m_shown(std::move(shown)),
      m_start(inner.NowMs()) {}

// Bytes still waiting for their LF are logged here, so whatever the sink writes to must outlive
// this object.
CTranscriptSerialOps::~CTranscriptSerialOps() { FlushReceived(); }

namespace {

// A command that carries a PIN (entered, switched, changed): from after its
// "=" to the end of the line, each quoted run of digits is a secret.
bool OpensSecrets(const unsigned char* b, std::size_t n, std::size_t at) {
  // In upper case, because the input is raised to upper case before comparing. The "=" is part of
  // the match, so a query such as AT+CPIN? hides nothing.
  static const char* const kCommands[] = {"+CPIN=", "+CLCK=", "+CPWD="};
  for (const char* c : kCommands) {
    std::size_t i = 0;
    while (c[i] && at + i < n && std::toupper(b[at + i]) == c[i]) ++i;
    if (c[i] == '\0') return true;
  }
  return false;
}

// The bytes with each secret shown as "****", whatever its length; the
// secret's own bytes are never copied.
std::string MaskedCopy(const unsigned char* b, std::size_t n) {
  std::string out;
  out.reserve(n);
  bool secrets = false;
  for (std::size_t i = 0; i < n; ++i) {
    if (b[i] == '\r' || b[i] == '\n') secrets = false;
    if (!secrets && b[i] == '+' && OpensSecrets(b, n, i)) secrets = true;
    if (secrets && b[i] == '"') {
      std::size_t end = i + 1;
      while (end < n && b[end] >= '0' && b[end] <= '9') ++end;
      // Needs at least one digit, then a closing quote or the end of the bytes. "SC" and "12A" are
      // shown as they are, while a PIN cut off at the end is masked without adding a quote.
      if (end > i + 1 && (end == n || b[end] == '"')) {
        out += "\"****";
        if (end < n) out += '"';
        // Stops on the closing quote, which the loop's own step then passes. Otherwise that quote
        // would be looked at again as the start of a new secret.
        i = end;
        continue;
      }
    }
    out += static_cast<char>(b[i]);
  }
  return out;
}

std::string Masked(const std::string& text) {
  return MaskedCopy(reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

}  // namespace

unsigned long CTranscriptSerialOps::Elapsed() {
  return static_cast<unsigned long>(m_inner.NowMs() - m_start);
}

// The time is passed in because received bytes are logged later than the moment they are stamped
// with.
void CTranscriptSerialOps::Log(unsigned long at, const std::string& text) {
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "[%7lu ms] ", at);
  m_sink(stamp + text + "\n");
}

void CTranscriptSerialOps::FlushReceived() {
  if (m_received.empty()) return;
  // Masking waits until the pieces are together, since a single read may hold just one digit of a
  // PIN. By now a CR has become the text [CR], so masking that has begun lasts to the end of the
  // gathered text.
  Log(m_receivedAt, "< " + Masked(m_received));
  m_received.clear();
}

HANDLE CTranscriptSerialOps::OpenComm(LPCSTR name, DWORD access, DWORD share,
                                      DWORD disposition, DWORD flags) {
  FlushReceived();
  const HANDLE port = m_inner.OpenComm(name, access, share, disposition, flags);
  const std::string shown = m_shown.empty() ? std::string(name) : m_shown;
  if (port == INVALID_HANDLE_VALUE) {
    Log(Elapsed(), "open " + shown + " failed");
  } else {
    // Remembered so that CloseOne can tell a port from an event; a failed open leaves nothing to
    // remember.
    m_ports.insert(port);
    Log(Elapsed(), "open " + shown);
  }
  return port;
}

BOOL CTranscriptSerialOps::GetState(HANDLE port, DCB* dcb) {
  return m_inner.GetState(port, dcb);
}

BOOL CTranscriptSerialOps::SetState(HANDLE port, const DCB* dcb) {
  const BOOL ok = m_inner.SetState(port, dcb);
  Log(Elapsed(), "line " + std::to_string(dcb->BaudRate) + " bit/s" +
                   (ok ? "" : " refused"));
  return ok;
}

BOOL CTranscriptSerialOps::SetTimeouts(HANDLE port,
                                       const COMMTIMEOUTS* timeouts) {
  return m_inner.SetTimeouts(port, timeouts);
}

HANDLE CTranscriptSerialOps::CreateManualEvent() {
  return m_inner.CreateManualEvent();
}

void CTranscriptSerialOps::ResetSignal(HANDLE event) {
  m_inner.ResetSignal(event);
}

void CTranscriptSerialOps::StartWrite(HANDLE port, const void* data,
                                      DWORD count, OVERLAPPED* ov) {
  FlushReceived();
  const auto* bytes = static_cast<const unsigned char*>(data);
  // Masked as raw bytes, while a CR or LF can still be seen as the end of the command, and only
  // then made visible.
  const std::string shown = MaskedCopy(bytes, count);
  Log(Elapsed(), "> " + velmo::base::VisibleBytes(
                            reinterpret_cast<const unsigned char*>(shown.data()), shown.size()));
  m_transfers[ov] = Transfer{false, bytes, count};
  m_inner.StartWrite(port, data, count, ov);
}

void CTranscriptSerialOps::StartRead(HANDLE port, void* data, DWORD count,
                                     OVERLAPPED* ov) {
  // Only the pointer is kept, as the bytes are not there yet. The buffer must stay valid until
  // GetResult, which reads the received bytes from it.
  m_transfers[ov] =
      Transfer{true, static_cast<const unsigned char*>(data), count};
  m_inner.StartRead(port, data, count, ov);
}

DWORD CTranscriptSerialOps::Wait(HANDLE event, DWORD timeout_ms) {
  const DWORD result = m_inner.Wait(event, timeout_ms);
  // Wait is given an event, not a transfer, so the transfer is found by its hEvent. Nothing is
  // logged yet, because the transfer may still complete while it is being cancelled.
  if (result == WAIT_TIMEOUT) {
    for (auto& entry : m_transfers)
      if (entry.first->hEvent == event) entry.second.timeout_ms = timeout_ms;
  }
  return result;
}

BOOL CTranscriptSerialOps::GetResult(HANDLE port, OVERLAPPED* ov,
                                     DWORD* transferred) {
  // A local count, since the caller may pass null and the transcript needs the number anyway.
  DWORD n = 0;
  const BOOL ok = m_inner.GetResult(port, ov, &n);
  if (transferred) *transferred = n;

  auto it = m_transfers.find(ov);
  if (it == m_transfers.end()) return ok;
  // Copied before the erase, which would leave the iterator's entry gone.
  const Transfer t = it->second;
  m_transfers.erase(it);

  // Complete means every byte, as the connection counts it; a transfer that
  // completed while it was being cancelled counts too.
  const bool complete = ok && n == t.count;
  if (t.read && complete) {
    // An empty buffer means this read starts a new line, so its time becomes the stamp; later
    // pieces leave it alone.
    if (m_received.empty()) m_receivedAt = Elapsed();
    m_received += velmo::base::VisibleBytes(t.data, n);
    if (t.data[n - 1] == '\n') FlushReceived();
    return ok;
  }
  if (!t.read && complete) return ok;  // a write that went out
  FlushReceived();
  // Zero means no wait on this transfer ran out, so it is shown as failed and not as timed out.
  if (t.timeout_ms == 0)
    Log(Elapsed(), t.read ? "< (failed)" : "> (failed)");
  else
    Log(Elapsed(), std::string(t.read ? "< (nothing within " : "> (not sent within ") +
                     std::to_string(t.timeout_ms) + " ms)");
  return ok;
}

void CTranscriptSerialOps::CancelAndWait(HANDLE port, OVERLAPPED* ov) {
  m_inner.CancelAndWait(port, ov);
}

BOOL CTranscriptSerialOps::PurgeQueues(HANDLE port, DWORD flags) {
  return m_inner.PurgeQueues(port, flags);
}

BOOL CTranscriptSerialOps::CloseOne(HANDLE handle) {
  // erase returns 0 for a handle that is not an open port, so closing an event logs nothing.
  // Gathered bytes go out first, to stand before "close".
  if (m_ports.erase(handle) != 0) {
    FlushReceived();
    Log(Elapsed(), "close");
  }
  return m_inner.CloseOne(handle);
}

void CTranscriptSerialOps::Pause(DWORD ms) { m_inner.Pause(ms); }
