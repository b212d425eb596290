// What the engine keeps of each port's turn where it runs many, the summary
// table and the running tally. Plain values and text, no I/O.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace velmo::workbench {

// What one port's turn came to.
enum class PortVerdict {
  kNoModem,      // nothing answered the probe walk, or the port did not open
  kConfigured,   // the success box alone
  kAdvisory,     // configured, with the advisory for modems without AT&S0
  kFailed,       // a modem answered and its run failed
  kInterrupted,  // a signal cut the run short: neither configured nor failed
};

struct PortRow {
  std::string port;      // the candidate's label
  std::string adapter;   // "vendor:product serial"; may be empty
  unsigned long found_rate = 0;
  PortVerdict verdict = PortVerdict::kNoModem;
  std::string message;   // the text of the run's last box
  int advisory_code = 0;
  std::uint64_t ms = 0;  // the run's own: its walk and its commands
  std::uint64_t check_ms = 0;  // the check after it
  bool checked = false;
  std::string check;     // the check's short verdict ("ready", "SIM PIN")
  bool verified = false;
  std::string verify;    // the verification's ("kept", "not kept: S0")
  bool profile_not_kept = false;  // its verdict: the stored profile is lost
  // The card step ran (a PIN source was given) or the check read the card:
  // the modem's IMEI and its card's ICCID, each empty when unread, as
  // columns of their own.
  bool card = false;
  std::string imei;
  std::string iccid;
  bool call_tested = false;
  std::string call;      // the call test's ("answered 9600", "not answered: busy")
  bool not_answered = false;  // its verdict: the call was not answered
};

// A modem answered on the port (whatever came of its run).
bool ModemFound(const PortRow& row);

// "configured", "configured, advisory" (its meaning is in the port's
// block), "failed", "interrupted", "no modem".
std::string VerdictWord(const PortRow& row);

// The table: a header line and one line per row, columns padded to their
// widest entry (counted in characters, not bytes): port, adapter, rate
// found, result, the run's time, the check's verdict and time when any row
// was checked, the verification's verdict when any was verified, and the
// outcome's text (the first line of the run's last box) last.
std::string FormatSummary(const std::vector<PortRow>& rows);

// "7 configured, 1 failed" (and ", 1 not kept" when any was verified, ", 1
// not answered" when any call was tested, and ", 2 interrupted" when any
// were).
std::string TallyText(const std::vector<PortRow>& rows);

// "2.3 s"
std::string FormatSeconds(std::uint64_t ms);

// Number of characters in UTF-8 text (continuation bytes not counted).
std::size_t TextWidth(const std::string& utf8);
// At most width characters of the text, whole characters only.
std::string FitWidth(const std::string& utf8, std::size_t width);

}  // namespace velmo::workbench
