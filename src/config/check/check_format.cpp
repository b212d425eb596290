#include "config/check/check_format.h"

#include "base/byte_text.h"

namespace velmo::config::check {

namespace {

using velmo::base::EscapedText;

// The modem's own words, made safe for the terminal.
std::string OrUnknown(const std::string& text) {
  return text.empty() ? "unknown" : base::EscapedText(text);
}

}  // namespace

// There is no default case, so a compiler that checks switches can point out a state added later.
// kUnknown and values outside the enum share the return at the end.
std::string SimText(SimState state) {
  switch (state) {
    case SimState::kReady: return "ready";
    case SimState::kPinWanted: return "PIN wanted";
    case SimState::kPukWanted: return "PUK wanted";
    case SimState::kOtherLock: return "locked";
    case SimState::kNotInserted: return "not inserted";
    case SimState::kFailure: return "failure";
    case SimState::kUnknown: break;
  }
  return "unknown";
}

std::string RegistrationText(Registration registration) {
  switch (registration) {
    case Registration::kHome: return "home";
    case Registration::kRoaming: return "roaming";
    case Registration::kSearching: return "searching";
    case Registration::kDenied: return "denied";
    case Registration::kNotRegistered: return "not registered";
    case Registration::kUnknown: break;
  }
  return "unknown";
}

std::string SignalText(SignalQuality quality) {
  switch (quality) {
    case SignalQuality::kNone: return "no signal";
    case SignalQuality::kWeak: return "weak";
    case SignalQuality::kFair: return "fair";
    case SignalQuality::kGood: return "good";
    case SignalQuality::kExcellent: return "excellent";
    case SignalQuality::kUnknown: break;
  }
  return "unknown";
}

std::vector<std::string> FormatCheck(const CheckResult& r) {
  std::vector<std::string> out;
  out.push_back("manufacturer: " + OrUnknown(r.manufacturer));
  out.push_back("model: " + OrUnknown(r.model));
  out.push_back("revision: " + OrUnknown(r.revision));
  std::string imei = "IMEI: " + OrUnknown(r.imei);
  if (!r.imei.empty() && !r.imei_valid)
    imei += r.imei.size() == 15 ? " (fails the Luhn check)"
                                : " (not 15 digits, not checked)";
  out.push_back(imei);

  std::string sim = "SIM card: ";
  switch (r.sim) {
    case SimState::kPinWanted: sim += "wants its PIN"; break;
    case SimState::kPukWanted: sim += "wants its PUK"; break;
    case SimState::kOtherLock: sim += "locked (" + base::EscapedText(r.sim_lock) + ")"; break;
    default: sim += SimText(r.sim); break;
  }
  if (r.sim_from_plain_error) sim += " (the modem answered ERROR to AT+CPIN?)";
  out.push_back(sim);

  if (r.rssi < 0) {
    out.push_back("signal: unknown");
  } else if (r.rssi > 31) {
    out.push_back("signal: unknown (rssi " + std::to_string(r.rssi) +
                  ": not known or not detectable)");
  } else {
    out.push_back("signal: " + std::to_string(r.signal_dbm) + " dBm (rssi " +
                  std::to_string(r.rssi) + "), " + SignalText(r.signal));
    out.push_back(std::string("signal scale: ") + kSignalScale);
  }

  std::string network = "network: ";
  switch (r.registration) {
    case Registration::kHome: network += "registered, home network"; break;
    case Registration::kRoaming: network += "registered, roaming"; break;
    case Registration::kSearching: network += "not registered, searching"; break;
    case Registration::kDenied: network += "registration denied"; break;
    case Registration::kNotRegistered: network += "not registered"; break;
    case Registration::kUnknown: network += "unknown"; break;
  }
  out.push_back(network);
  out.push_back("verdict: " + base::EscapedText(r.verdict_text));
  return out;
}

std::vector<std::string> FormatSettings(const SettingsResult& s) {
  std::vector<std::string> out;
  out.push_back("line rate (AT+IPR?): " +
                (s.rate < 0    ? std::string("unknown")
                 : s.rate == 0 ? std::string("detected by the modem (0)")
                               : std::to_string(s.rate) + " bit/s"));
  out.push_back("rings before answering (ATS0?): " +
                (s.s0 < 0 ? std::string("unknown") : std::to_string(s.s0)));
  if (!s.profile_answered) {
    out.push_back("profile (AT&V): not answered");
  } else {
    out.push_back("profile (AT&V):");
    for (const std::string& line : s.profile_lines) out.push_back("  " + base::EscapedText(line));
  }
  return out;
}

std::string ShortVerdict(const CheckResult& r) {
  switch (r.verdict) {
    case Verdict::kReady: return "ready";
    case Verdict::kSimLocked:
      // The verdict says only that the SIM is locked, so r.sim is consulted for which code it
      // wants; other locks share the general wording.
      return r.sim == SimState::kPinWanted   ? "SIM PIN"
             : r.sim == SimState::kPukWanted ? "SIM PUK"
                                             : "SIM locked";
    case Verdict::kNoSim: return "no SIM";
    case Verdict::kNoNetwork: return "no network";
    case Verdict::kWeakSignal: return "weak signal";
    case Verdict::kUnknown: break;
  }
  return "unknown";
}

}  // namespace velmo::config::check
