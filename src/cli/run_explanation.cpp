#include "cli/run_explanation.h"

#include <cctype>
#include <cstring>

#include "config/at_lines.h"
#include "config/modem_config.h"
#include "serial/byte_text.h"

namespace velmo::cli {

namespace {

using modem_config::Failure;
using modem_config::Outcome;
using modem_config::RunResult;
using modem_config::StepRecord;

std::string Rate(DWORD rate) { return std::to_string(rate) + " bit/s"; }

bool SameNoCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(a[i])) !=
        std::toupper(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

bool Readable(const std::string& line) {
  for (unsigned char c : line)
    if ((c < 0x20 && c != '\t') || c > 0x7E) return false;
  return true;
}

// The line as the engineer can read it: quoted, unprintable bytes in hex,
// and no longer than a screen line needs.
std::string Quoted(const std::string& line) {
  constexpr std::size_t kShown = 40;
  std::string text = VisibleBytes(line.substr(0, kShown));
  if (line.size() > kShown) text += "...";
  return "\"" + text + "\"";
}

enum class Answer {
  kLost,         // the line failed while the answer was awaited
  kNothing,      // no line within the time-out
  kError,        // ERROR, +CME ERROR: ..., +CMS ERROR: ...
  kLowercaseOk,  // "ok": enough for most commands, not for AT&S0
  kUnsolicited,  // only a notice the modem may send at any time
  kUnreadable,   // bytes that are no text: another line rate, or noise
  kOther,        // some other line
};

Answer KindOf(const StepRecord& step) {
  if (step.line_failed) return Answer::kLost;
  const std::string& a = step.answer;
  if (a.empty()) return Answer::kNothing;
  if (modem_config::IsErrorCode(modem_config::FinalCodeOf(a))) return Answer::kError;
  if (a == "ok") return Answer::kLowercaseOk;
  if (modem_config::IsUnsolicited(a)) return Answer::kUnsolicited;
  if (!Readable(a)) return Answer::kUnreadable;
  return Answer::kOther;
}

// The last record of `command`; null when the run never sent it.
const StepRecord* LastStepOf(const RunResult& result, const std::string& command) {
  for (auto it = result.steps.rbegin(); it != result.steps.rend(); ++it)
    if (it->command == command) return &*it;
  return nullptr;
}

bool StartsWith(const std::string& text, const char* prefix) {
  return text.compare(0, std::strlen(prefix), prefix) == 0;
}

// What a command of the sequence is for, in a few words.
std::string Purpose(const std::string& command, DWORD target) {
  if (command == "AT&F") return "load the factory profile";
  if (StartsWith(command, "AT+IPR=")) return "fix the line rate at " + Rate(target);
  if (command == "ATE0") return "switch the command echo off";
  if (command == "AT&D0") return "ignore DTR";
  if (command == "AT&S0") return "hold DSR on";
  if (command == "ATS0=1") return "answer calls on the first ring";
  if (command == "ATS0?") return "read the auto-answer setting back";
  if (command == "AT&W") return "store the profile";
  return "";
}

constexpr const char kLostAdvice[] =
    "the modem hung up or lost power, or the adapter was pulled out; check the "
    "power and the cable, and run again";
constexpr const char kUnsolicitedAdvice[] =
    "the modem was busy reporting a call or a change of the network or the SIM "
    "card; run again once it is quiet";

// The rate the failed command went out at.
DWORD RateOf(const StepRecord* step, const RunResult& result) {
  return step != nullptr && step->rate != 0 ? step->rate : result.found_rate;
}

std::string StoppedAnswering(DWORD rate) {
  return "the modem stopped answering at " + Rate(rate) +
         "; check its power and the cable, and run again";
}

// What an unconfirmed command usually means, and what to do about it.
std::string CommandAdvice(const RunResult& result, const StepRecord* step, Answer kind) {
  const std::string& command = result.failed_command;
  const DWORD target = result.target_rate;
  const DWORD found = result.found_rate;
  const DWORD rate = RateOf(step, result);
  if (kind == Answer::kLost) return kLostAdvice;
  if (kind == Answer::kUnsolicited) return kUnsolicitedAdvice;
  const bool refused = kind == Answer::kError;

  if (command == "AT&F") {
    if (refused)
      return "the modem refuses to load its factory profile; switch it off and on and "
             "run again, and if it still refuses, this modem does not take the standard "
             "set-up commands";
    return "the modem answered AT at " + Rate(rate) +
           " but not this command: it may have been restarting or busy; switch it off "
           "and on and run again";
  }
  if (StartsWith(command, "AT+IPR=")) {
    if (refused)
      return "the modem refuses " + Rate(target) +
             " as its fixed line rate: some modems take only some rates, or only "
             "automatic rate detection; if the metering computer can work at another "
             "rate, run again with that --rate, else look up AT+IPR in the modem's manual";
    return "some modems switch to the new rate before they answer: run again, and the "
           "search finds the modem at " + Rate(target) +
           " if it has switched; if it keeps failing, the modem does not take this "
           "rate command";
  }
  if (command == "ATE0") {
    if (refused)
      return "the modem refuses to switch its echo off; switch it off and on and run "
             "again";
    if (found != target)
      return "the modem confirmed AT+IPR=" + std::to_string(target) + " at " +
             Rate(found) + " but does not answer at " + Rate(target) +
             ": it has not switched to that rate, or has switched to another; run again, "
             "and the search finds it at the rate it works at now";
    return StoppedAnswering(rate);
  }
  if (command == "AT&D0") {
    if (refused)
      return "the modem does not take this setting, so it cannot be set up for the "
             "metering computer; switch it off and on and run again, and if it still "
             "refuses, use another modem";
    return StoppedAnswering(rate);
  }
  if (command == "AT&S0")
    return "a modem that does not know AT&S0 still answers ERROR (which gives the "
           "advisory instead), so " + StoppedAnswering(rate);
  if (command == "ATS0?")
    return "without the value it is not known whether the modem answers calls; " +
           StoppedAnswering(rate);
  if (command == "AT&W") {
    if (refused)
      return "the modem refuses to store its profile: the new settings hold only until "
             "it is switched off; switch it off and on and run again, and if it still "
             "refuses, this modem cannot keep them";
    return "the settings are active now but may not have been stored; run again";
  }
  return StoppedAnswering(rate);
}

std::string FailedCommand(const RunResult& result) {
  const std::string& command = result.failed_command;
  const StepRecord* step = LastStepOf(result, command);
  const Answer kind = step != nullptr ? KindOf(*step) : Answer::kNothing;
  const std::string purpose = Purpose(command, result.target_rate);
  std::string line = command;
  if (!purpose.empty()) line += " (" + purpose + ")";
  line += " was not confirmed: ";
  line += step != nullptr ? DescribeAnswer(*step) : std::string("nothing came back");
  std::string advice = CommandAdvice(result, step, kind);
  advice[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(advice[0])));
  return line + ". " + advice + ".";
}

std::string NoModem(const RunResult& result) {
  std::size_t rates = 0;
  while (modem_config::kProbeRates[rates] != 0) ++rates;
  const StepRecord* other = nullptr;
  bool every_one_failed = !result.steps.empty();
  for (const StepRecord& step : result.steps) {
    const Answer kind = KindOf(step);
    if (kind != Answer::kLost) every_one_failed = false;
    if ((kind == Answer::kOther || kind == Answer::kError ||
         kind == Answer::kUnreadable) && other == nullptr)
      other = &step;
  }
  if (every_one_failed)
    return "Every AT failed at once, at every rate: the port reports the line as lost, "
           "as when the adapter has been pulled out or the other end is closed; plug it "
           "in again, or give the port the modem is on.";
  if (other != nullptr)
    return "At " + Rate(other->rate) + " " + DescribeAnswer(*other) +
           " to AT, and no rate gave OK: something on this port answers, but not as a "
           "modem ready for commands; check that the modem is what is connected here.";
  return "Nothing came back to AT at any of the " + std::to_string(rates) + " rates (" +
         Rate(300) + " to " + Rate(115200) +
         ", each tried twice): the modem is off, not connected to this port, or on a "
         "cable without its data lines; check the power and the cable, and that this is "
         "the modem's port (--list-ports lists them, --port auto finds it).";
}

std::string LaterOpen(const RunResult& result) {
  if (result.steps.empty()) return std::string();  // the open-failure line says it all
  const StepRecord& last = result.steps.back();
  const DWORD target = result.target_rate;
  if (last.ok && StartsWith(last.command, "AT+IPR="))
    return "The modem confirmed " + last.command + " at " + Rate(last.rate) +
           " and now works at " + Rate(target) + ", but the port could not be opened "
           "again at that rate; once it opens, a new run finds the modem at " +
           Rate(target) + ".";
  DWORD next = 0;
  for (const DWORD* r = modem_config::kProbeRates; *r != 0; ++r)
    if (*r == last.rate) next = r[1];
  if (next == 0) return std::string();
  return "The port opened for the search at " + Rate(modem_config::kProbeRates[0]) +
         " but not at " + Rate(next) +
         ", the next rate to try: the adapter or its driver may not take that rate; the "
         "search stops there, so no later rate was tried.";
}

std::string NoSim(const RunResult& result) {
  const StepRecord* read = LastStepOf(result, "ATS0?");
  const StepRecord* set = LastStepOf(result, "ATS0=1");
  std::string line = "ATS0? read the auto-answer setting back as ";
  line += read != nullptr && !read->answer.empty() ? Quoted(read->answer) : "nothing";
  line += ", not 1";
  if (set != nullptr && !set->ok) line += ", and ATS0=1 was not confirmed (" + DescribeAnswer(*set) + ")";
  return line +
         ": a GSM modem without a SIM card, or with one that still waits for its PIN, "
         "usually refuses to answer calls; insert a SIM card whose PIN request is "
         "switched off (in a phone), switch the modem off and on, and run again "
         "(--check shows what the modem reports of its card).";
}

std::string Configured(const RunResult& result) {
  std::string rate = Rate(result.target_rate);
  if (result.found_rate != 0 && result.found_rate != result.target_rate)
    rate += " (it was found at " + Rate(result.found_rate) + ")";
  if (result.outcome == Outcome::kConfiguredWithAdvisory)
    return "Done, but for one setting: the modem now works at " + rate +
           " with echo off, DTR ignored and calls answered on the first ring, stored in "
           "its profile; it does not hold DSR on, so set the metering computer as the "
           "advisory above says.";
  return "Done: the modem now works at " + rate +
         " with echo off, DTR ignored, DSR held on and calls answered on the first ring, "
         "and it has stored these settings, so they stay when it is switched off.";
}

}  // namespace

std::string DescribeAnswer(const StepRecord& step) {
  switch (KindOf(step)) {
    case Answer::kLost:
      return "the connection was lost while its answer was awaited";
    case Answer::kNothing:
      return "nothing came back";
    case Answer::kError:
      return SameNoCase(step.answer, "ERROR") ? "the modem answered ERROR"
                                              : "the modem answered " + Quoted(step.answer);
    case Answer::kLowercaseOk:
      return "the modem answered \"ok\" in lower case";
    case Answer::kUnsolicited:
      return "only the unsolicited line " + Quoted(step.answer) + " came back, no answer";
    case Answer::kUnreadable:
      return "only unreadable bytes came back (" + Quoted(step.answer) + ")";
    case Answer::kOther:
      break;
  }
  return "the line " + Quoted(step.answer) + " came back in place of OK";
}

std::string ExplainAdvisory(const RunResult& result) {
  const int code = result.advisory_code;
  if (code == 0) return std::string();
  const StepRecord* step = LastStepOf(result, "AT&S0");
  std::string answer = "something other than OK";
  if (step != nullptr) {
    const Answer kind = KindOf(*step);
    answer = kind == Answer::kError && SameNoCase(step->answer, "ERROR")
                 ? std::string("ERROR")
             : kind == Answer::kLowercaseOk ? std::string("\"ok\" in lower case")
                                            : Quoted(step->answer);
  }
  const std::string c = std::to_string(code);
  const std::string five = "4" + c + "00000";
  const std::string six = "4" + c + "000000";
  DWORD rate = 0;
  for (DWORD r : {2400u, 4800u, 9600u, 19200u})
    if (modem_config::RateCode(r) == code) rate = r;
  std::string line =
      "The modem answered AT&S0 (hold DSR on) with " + answer +
      ", not OK, so DSR may not be held on: the metering computer has to be set for "
      "that instead, as listed above: TORN-1 and TORN-2 parameter 006 (interface 1) or "
      "032 (interface 2) = " + five + ", TORN-3 parameter 006 = " + five +
      ", TORN-4M parameter 006 (interface 1) or 032 (interface 2) = " + six +
      ", TORN-4 parameter 0006 (interface 1) or 0032 (interface 2) = " + six +
      "; the " + c + " after the 4 is the code of the line rate";
  if (rate != 0) line += ": " + c + " means " + Rate(rate);
  return line + ".";
}

std::string ExplainNoModemOnAnyPort(std::size_t ports) {
  if (ports == 0)
    return "There was no port to probe: every serial port present is held by another "
           "program, or none is present (--list-ports shows them); free one, or name the "
           "modem's port with --device.";
  return "No modem answered AT at any rate on " +
         (ports == 1 ? std::string("the one port") : "any of the " + std::to_string(ports) +
                                                         " ports") +
         " probed: the modem is off, or on a port that was not probed (one held by another "
         "program is left out); check its power and cable, or name its port with --device.";
}

std::string ExplainNoModemWhileWatching() {
  return "No modem answered AT on any port while the tool was watching: a modem is run "
         "once its port is there and it answers, so switch it on and plug it in while "
         "--watch runs, or name its port with --device.";
}

std::string ExplainOutcome(const RunResult& result) {
  switch (result.failure) {
    case Failure::kNone:
      return result.Configured() ? Configured(result) : std::string();
    case Failure::kBadPort:
      return "The port number is not one of 1 to 255 (COM1 to COM255): give --port with "
             "a number in that range, or the port itself with --device (--list-ports "
             "shows the ports present).";
    case Failure::kBadRate:
      return "The line rate is not one this tool sets a modem to: give --rate 2400, 4800 "
             "or 9600, the rate the metering computer uses.";
    case Failure::kOpen:
      return LaterOpen(result);
    case Failure::kNoModem:
      return NoModem(result);
    case Failure::kCommand:
      return FailedCommand(result);
    case Failure::kNoSim:
      return NoSim(result);
  }
  return std::string();
}

}  // namespace velmo::cli
