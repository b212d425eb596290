/*
 * Decides whether a run may open a port, from three answers taken in turn: whether the name is a
 * terminal, what ModemManager says, and who else has the device open. A step either returns a
 * refusal or leaves a warning and goes on, and a hold won from ModemManager travels to the caller
 * in the result. The holders are read after ModemManager was asked, so that its own entries can be
 * dropped once it has let go.
 */
#include "ports/pre_run_check.h"

#include <algorithm>

#include "ports/open_failure.h"
#include "serial/byte_text.h"

namespace velmo {

PreRunCheck CheckBeforeTheRun(const std::string& device, bool force,
                              const PreRunSources& sources) {
  PreRunCheck check;
  // The port list is read only for a line that names the port's USB ids.
  bool listed = false;
  std::vector<SerialPortInfo> ports;
  // Reads the list at the first call and hands out the same vector after that: with --force, a
  // ModemManager refusal and a line on possible holders share one reading.
  auto present = [&]() -> const std::vector<SerialPortInfo>& {
    if (!listed) ports = sources.present();
    listed = true;
    return ports;
  };
  if (!sources.is_terminal(device)) return check;
  StepAside asked = sources.ask_modem_manager(device);
  switch (asked.answer) {
    case ModemManagerAnswer::kInhibited:
      check.modem_manager = std::move(asked.hold);
      break;
    case ModemManagerAnswer::kRefused: {
      const std::string line = ModemManagerRefusedLine(device, asked.error, present());
      if (!force) {
        check.go = false;
        check.refusal = line;
        return check;
      }
      check.warnings.push_back("ModemManager would not let go of the modem on " + device +
                               " for this user (" + EscapedText(asked.error) +
                               "); going on as --force says, though it may use the port too");
      break;
    }
    case ModemManagerAnswer::kFailed:
      check.warnings.push_back("ModemManager manages the modem on " + device +
                               " but could not be asked to let go of it (" +
                               EscapedText(asked.error) + "); going on");
      break;
    case ModemManagerAnswer::kNotThere:
    case ModemManagerAnswer::kNotItsModem:
      break;
  }

  DeviceHolders found = sources.holders(device);
  if (check.modem_manager) {
    // It let go of this modem: whatever it still has open is not this port.
    auto mm = [](const PortHolder& h) { return IsModemManager(h); };
    found.holders.erase(std::remove_if(found.holders.begin(), found.holders.end(), mm),
                        found.holders.end());
    found.possible.erase(std::remove_if(found.possible.begin(), found.possible.end(), mm),
                         found.possible.end());
  }
  if (!found.holders.empty()) {
    if (!force) {
      check.go = false;
      check.refusal = OtherHoldersLine(device, found, present());
      // No run follows a refusal, so the modem is given back here and not when the caller drops
      // the result.
      check.modem_manager.reset();
      return check;
    }
    check.warnings.push_back(device + " is held by " + HoldersText(found.holders) +
                             "; going on as --force says, though both programs now read and "
                             "write the port");
    // These were told just above; the line below, built from the same `found`, is left with the
    // possible holders.
    found.holders.clear();
  }
  if (!found.possible.empty())
    check.warnings.push_back(OtherHoldersLine(device, found, present()));
  return check;
}

}  // namespace velmo
