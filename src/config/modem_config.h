// The configuration run behind the start button: find the modem on the
// chosen port by probing line rates, then send the fixed command sequence.
// Every run ends in one error box, or in the success box that the advisory
// box precedes when the modem did not confirm AT&S0.
#pragma once

#include <functional>
#include <string>

#include "config/config_ui.h"
#include "config/run_result.h"
#include "serial/serial_ops.h"

class CComPort;

namespace velmo::config {

// Tried in this order while locating the modem; 0 ends the list.
inline constexpr DWORD kProbeRates[] = {9600,  19200, 2400,  4800,  300,
                                        600,   1200,  14400, 28800, 38400,
                                        57600, 115200, 0};
// Entries of the rate list, by index.
inline constexpr DWORD kTargetRates[] = {2400, 4800, 9600};

// Port list index -> port number (index + 1 in 8 bits); 0 is invalid.
BYTE PortFromSelection(int index);
// Rate list index -> rate; 0 when the index names no entry.
DWORD RateFromSelection(int index);
// The rate's digit in the advisory (1..4), 0 for a rate without one.
int RateCode(DWORD rate);
std::string FormatAdvisory(int rate_code);

// No run lasts longer than this, whatever the device does: every wait of
// the connection ends by then, and the step it cuts short fails.
inline constexpr std::uint64_t kRunLimitMs = 110000;

// Told at the end of a run, while the connection is still as the run left
// it: open at the target rate after a success, so that more can be asked of
// the modem before the connection is closed.
using RunEnd = std::function<void(const RunResult&, CComPort&)>;

// What the probe walk found on a port.
struct ProbeResult {
  DWORD found_rate = 0;       // 0: not found
  bool open_failed = false;   // the walk stopped at a failed open
  std::string message;        // the open text, or the no-modem text
  DWORD system_error = 0;     // of the failed open
  // Rates the port refused to be set to while staying usable at others (a
  // network server's), passed over by the walk.
  std::vector<DWORD> skipped_rates;
  std::vector<StepRecord> steps;
  std::uint64_t duration_ms = 0;  // from the walk's start to its end
};

// The walk over the probe rates, sending only "AT", as the run starts.
// Leaves the connection open at the rate found, closed otherwise. A
// connection found on that had no deadline gets the run's, from the walk's
// start, for whatever is asked of the modem next.
ProbeResult ProbeModem(CComPort& port, IConfigProgress* progress = nullptr);

// The whole run on port nPort (named through ops) to target rate nRate,
// both valid. Shows nothing; on_end is told first.
RunResult ConfigureModem(BYTE nPort, DWORD nRate, ISerialOps& ops,
                         IConfigProgress* progress = nullptr,
                         const RunEnd& on_end = {});

// The rest of the run on the connection that ProbeModem left open at the
// rate it found (probe.found_rate != 0), to target rate nRate: from the
// purge before AT&F on, exactly as a whole run goes on after its walk, so
// that a port found by probing is configured without being walked again.
// The result holds the walk's steps, and its duration is the walk's and
// the rest's, without the time between them. Shows nothing; on_end is
// told first.
RunResult ConfigureFoundModem(CComPort& port, const ProbeResult& probe, DWORD nRate,
                              IConfigProgress* progress = nullptr,
                              const RunEnd& on_end = {});

// The boxes of a finished run, in their order.
void ShowRunResult(const RunResult& result, IConfigUi& ui);

}  // namespace velmo::config

// Runs one configuration from the front end's selections and shows its
// boxes: the selection errors without the wait cursor; otherwise the cursor
// on, the run, the cursor off and the run's boxes, then on_end. ops must be
// the serial operations of the port the selections name.
velmo::config::RunResult RunModemConfiguration(
    IConfigUi& ui, ISerialOps& ops, IConfigProgress* progress = nullptr,
    const velmo::config::RunEnd& on_end = {});

// The same from the selections, with the modem already found on `port` by
// `probe` (ConfigureFoundModem): the rate selection decides the target, and
// the port selection is only checked, since the port is chosen already.
velmo::config::RunResult RunModemConfigurationOn(
    IConfigUi& ui, CComPort& port, const velmo::config::ProbeResult& probe,
    IConfigProgress* progress = nullptr, const velmo::config::RunEnd& on_end = {});
