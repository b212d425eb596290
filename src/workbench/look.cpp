#include "workbench/look.h"

#include "workbench/connection.h"
#include "workbench/identify_step.h"

namespace velmo::workbench {

namespace {

// Each "AT" waits this long for its answer, this many times; with AT+CGSN
// after it, the whole look ends within kLookLimitMs.
constexpr DWORD kLookAnswerMs = 500;
constexpr DWORD kLookAttempts = 2;
constexpr std::uint64_t kLookLimitMs = 10000;

}  // namespace

WatchBook::Heard LookAt(Environment& env, const Candidate& c, const WatchBook::Modem& modem,
                        const CancelToken& cancel, std::string* imei) {
  // Opened as it is: without the look before the open a turn makes, and
  // without a transcript.
  Connection connection(c, env, cancel, Connection::Way{false, false, false}, {});
  if (!connection.HasPort() || modem.rates[0] == 0) return WatchBook::Heard::kNotLooked;
  CComPort& port = connection.Port();
  port.SetRunDeadline(connection.Line().NowMs() + kLookLimitMs);
  WatchBook::Heard heard = WatchBook::Heard::kSilent;
  for (unsigned long rate : modem.rates) {
    if (rate == 0) break;
    port.m_nBaudRate = rate;
    // Held by another program, or gone: not looked.
    if (!port.Open()) return WatchBook::Heard::kNotLooked;
    if (port.ExecCommand("AT", kLookAnswerMs, kLookAttempts)) {
      heard = WatchBook::Heard::kAnswered;
      if (!modem.imei.empty()) *imei = ReadModemImei(port, nullptr);
      break;
    }
    port.Close();
  }
  return cancel.Cancelled() ? WatchBook::Heard::kNotLooked : heard;
}

}  // namespace velmo::workbench
