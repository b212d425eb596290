/*
 * Puts the result of a finished run into plain English for the console. ExplainOutcome picks one
 * text by the failure, and the helpers behind it search the recorded steps for the one that shows
 * what went wrong, often the last record of a command or the first step that brought bytes.
 * DescribeAnswer supplies the words for a single step, and those words are set into the longer
 * sentences. Nothing is kept between calls: each function reads its arguments and returns a new
 * string, and an empty one means there is no line to print.
 */
#include "cli/run_explanation.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>

#include "config/at_lines.h"
#include "config/modem_config.h"
#include "base/byte_text.h"
#include "serial/open_failure_category.h"

namespace velmo::cli {

namespace {

using config::AnswerKind;
using config::Failure;
using config::Outcome;
using config::RunResult;
using config::StepRecord;

// printf into a string: the lines are long and many, and one call each
// keeps the Windows console program small.
std::string Fmt(const char* format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  // vsnprintf returns the length the whole text would need, not what it wrote. For a text of 1500
  // characters n is 1500, but the buffer holds 1023 and the closing NUL, so the string takes 1023.
  // A negative n is a format error and gives an empty string.
  return n < 0 ? std::string() : std::string(text, static_cast<std::size_t>(n) < sizeof text
                                                       ? static_cast<std::size_t>(n)
                                                       : sizeof text - 1);
}

// %lu takes exactly an unsigned long from the variable arguments, and DWORD need not be that type
// on every platform, so a rate is converted here before it goes to Fmt.
unsigned long Ul(DWORD rate) { return static_cast<unsigned long>(rate); }

// The line as the engineer can read it: quoted, unprintable bytes in hex,
// and no longer than a screen line needs.
std::string Quoted(const std::string& line) {
  // The limit counts bytes of the line before they are made visible, so with bytes shown in hex
  // the result can be longer than 40 characters. A line of 41 bytes shows its first 40 and then
  // "...".
  constexpr std::size_t kShown = 40;
  return Fmt("\"%s%s\"", base::VisibleBytes(line.data(), std::min(line.size(), kShown)).c_str(),
             line.size() > kShown ? "..." : "");
}

// The last record of `command`; null when the run never sent it.
const StepRecord* LastStepOf(const RunResult& result, const char* command) {
  // Searched from the end, so a command sent more than once is judged by its latest answer. The
  // pointer is into result.steps and holds only while that vector is left unchanged.
  for (auto it = result.steps.rbegin(); it != result.steps.rend(); ++it)
    if (it->command == command) return &*it;
  return nullptr;
}

// rfind from position 0 can match only at the very start, which makes it a prefix test:
// "AT+IPR=9600" passes, "AT+IPR?" does not.
bool IsRateCommand(const std::string& command) { return command.rfind("AT+IPR=", 0) == 0; }

// What a command of the sequence is for, in a few words.
std::string Purpose(const std::string& command, DWORD target) {
  // Matched by the whole command text. A command without a row gets an empty purpose, and
  // FailedCommand then leaves out the brackets. AT+IPR has no row because its text carries the
  // rate.
  static const struct {
    const char* command;
    const char* purpose;
  } kPurposes[] = {
      {"AT&F", "load the factory profile"},
      {"ATE0", "switch the command echo off"},
      {"AT&D0", "ignore DTR"},
      {"AT&S0", "hold DSR on"},
      {"ATS0=1", "answer calls on the first ring"},
      {"ATS0?", "read the auto-answer setting back"},
      {"AT&W", "store the profile"},
  };
  if (IsRateCommand(command)) return Fmt("fix the line rate at %lu bit/s", Ul(target));
  for (const auto& p : kPurposes)
    if (command == p.command) return p.purpose;
  return std::string();
}

// Small first letter and no full stop: CommandAdvice returns this alone or puts it after a clause
// of its own, and FailedCommand adds the capital and the stop.
std::string StoppedAnswering(DWORD rate) {
  return Fmt("the modem stopped answering at %lu bit/s; check its power and the cable, and "
             "run again",
             Ul(rate));
}

// What an unconfirmed command usually means, and what to do about it.
std::string CommandAdvice(const RunResult& result, DWORD rate, AnswerKind kind) {
  // Each path has to return some text, since FailedCommand writes to its first character. A branch
  // that has nothing special to say for this answer falls through to the return at the end.
  const std::string& command = result.failed_command;
  const unsigned long target = Ul(result.target_rate);
  const unsigned long found = Ul(result.found_rate);
  // A lost line and an unsolicited one are handled before any command is looked at, because they
  // say nothing about how the modem takes that command.
  if (kind == AnswerKind::kLost)
    return "the adapter was pulled out or lost power, or the modem hung up; check the "
           "power and the cable, and run again";
  if (kind == AnswerKind::kUnsolicited)
    return "the modem was busy reporting a call or a change of the network or the SIM "
           "card; run again once it is quiet";
  // Separates a modem that said no from one that was silent or sent something else: the first
  // calls for another modem or setting, the second mostly for another try.
  const bool refused = config::IsRefusal(kind);

  if (command == "AT&F") {
    if (refused)
      return "the modem refuses to load its factory profile; switch it off and on and "
             "run again, and if it still refuses, this modem does not take the standard "
             "set-up commands";
    return Fmt("the modem answered AT at %lu bit/s but not this command: it may have been "
               "restarting or busy; switch it off and on and run again",
               Ul(rate));
  }
  if (IsRateCommand(command)) {
    if (refused)
      return Fmt("the modem refuses %lu bit/s as its fixed line rate: some modems take only "
                 "some rates, or only automatic rate detection; if the metering computer "
                 "can work at another rate, run again with that --rate, else look up AT+IPR "
                 "in the modem's manual",
                 target);
    // Without a refusal the advice names the target rate, not the one the command was sent at: a
    // modem that switches before it answers is to be looked for there.
    return Fmt("some modems switch to the new rate before they answer: run again, and the "
               "search finds the modem at %lu bit/s if it has switched; if it keeps "
               "failing, the modem does not take this rate command",
               target);
  }
  if (command == "ATE0") {
    if (refused)
      return "the modem refuses to switch its echo off; switch it off and on and run again";
    // With the rate changed, silence after AT+IPR points to the switch itself. Found at 19200 with
    // a target of 9600, the text names both; found at 9600 already, there was no switch to blame
    // and the last return speaks of power and cable.
    if (found != target)
      return Fmt("the modem confirmed AT+IPR=%lu at %lu bit/s but does not answer at %lu "
                 "bit/s: it has not switched to that rate, or has switched to another; run "
                 "again, and the search finds it at the rate it works at now",
                 target, found, target);
  } else if (command == "AT&D0") {
    if (refused)
      return "the modem does not take this setting, so it cannot be set up for the "
             "metering computer; switch it off and on and run again, and if it still "
             "refuses, use another modem";
  } else if (command == "AT&S0") {
    // There is no test for a refusal here: an ERROR to this command leads to the advisory and not
    // to a failed command, so the advice deals with silence.
    return "a modem that does not know AT&S0 still answers ERROR (which gives the "
           "advisory instead), so " + StoppedAnswering(rate);
  } else if (command == "ATS0?") {
    return "without the value it is not known whether the modem answers calls; " +
           StoppedAnswering(rate);
  } else if (command == "AT&W") {
    if (refused)
      return "the modem refuses to store its profile: the new settings hold only until "
             "it is switched off; switch it off and on and run again, and if it still "
             "refuses, this modem cannot keep them";
    // Without a refusal it stays open whether the profile was stored, so the text promises only
    // that the settings are active.
    return "the settings are active now but may not have been stored; run again";
  }
  return StoppedAnswering(rate);
}

std::string FailedCommand(const RunResult& result) {
  const std::string& command = result.failed_command;
  // The step is null when the run holds no record of the failed command. It is then treated as
  // silence, and the words "nothing came back" are used below.
  const StepRecord* step = LastStepOf(result, command.c_str());
  const AnswerKind kind = step != nullptr ? step->kind : AnswerKind::kNothing;
  // The rate of the step itself comes first, as the line may have changed rate since the modem was
  // found. A missing step or a rate of 0 falls back to the found rate.
  const DWORD rate = step != nullptr && step->rate != 0 ? step->rate : result.found_rate;
  const std::string purpose = Purpose(command, result.target_rate);
  std::string advice = CommandAdvice(result, rate, kind);
  // The advice starts a sentence of its own here. toupper is undefined for a negative char, hence
  // the cast to unsigned char first.
  advice[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(advice[0])));
  // For a silent AT&D0 this reads "AT&D0 (ignore DTR) was not confirmed: nothing came back."
  // followed by the advice as a second sentence.
  return Fmt("%s%s%s%s was not confirmed: %s. %s.", command.c_str(),
             purpose.empty() ? "" : " (", purpose.c_str(), purpose.empty() ? "" : ")",
             step != nullptr ? DescribeAnswer(*step).c_str() : "nothing came back",
             advice.c_str());
}

// The walk's steps that no line answered may still have had bytes: the
// echo of AT with its OK too late for the probe's wait, or noise. Which, at
// which rates; empty when no step had any.
std::string WhatCameBack(const std::vector<StepRecord>& steps) {
  // The first step with bytes supplies the rate and the bytes that the verdict rests on; later
  // ones add only their rate to the list.
  const StepRecord* first = nullptr;
  std::string rates;
  for (const StepRecord& step : steps) {
    // A ring is the modem's own line, not an answer; a lost line says more.
    if (step.kind == AnswerKind::kUnsolicited || step.kind == AnswerKind::kLost) continue;
    if (step.heard.empty() && step.late.empty()) continue;
    if (first == nullptr) first = &step;
    const std::string rate = Fmt("%lu bit/s", Ul(step.rate));
    // A rate is tried more than once, so one that is already in the list is not added again.
    if (rates.find(rate) == std::string::npos) rates += (rates.empty() ? "" : ", ") + rate;
  }
  if (first == nullptr) return std::string();
  // A single rate holds no comma, so a comma means at least two. With one rate the bracket is left
  // out, as the sentence names that rate anyway.
  const std::string where =
      rates.find(',') == std::string::npos ? "" : " (bytes came back at " + rates + ")";
  // The echo, "AT" and its CR, taken off: what is left is the answer.
  const std::string echo = "AT\r";
  // Looked for in the bytes heard in time alone, before the two parts are joined, because
  // afterwards it can no longer be told which part held the echo.
  const bool echo_in_time = first->heard.find(echo) != std::string::npos;
  // Joined because the echo can be split between the parts: "A" in time and "T\rOK" late show
  // "AT\r" only together.
  std::string rest = first->heard + first->late;
  const std::size_t at = rest.find(echo);
  if (at != std::string::npos) rest.erase(at, echo.size());
  const bool ok_late = first->late.find("OK") != std::string::npos;
  // An echo alone is not enough: either a late OK or nothing but line ends must go with it. "AT\r"
  // in time and "\r\nOK\r\n" late give the text of the OK that came after the search had stopped
  // waiting; "AT\r" alone gives "only the echo". An echo followed by other bytes and no OK goes on
  // to the unreadable text, quoted without the echo.
  if (at != std::string::npos && (ok_late || rest.find_first_not_of("\r\n") == std::string::npos)) {
    const char* what = !ok_late ? "only the echo of AT came back, no OK"
                       : echo_in_time
                           ? "the echo of AT came back, but its OK only after the search "
                             "had stopped waiting"
                           : "the echo of AT and its OK came back only after the search "
                             "had stopped waiting";
    return Fmt("At %lu bit/s %s%s: the modem hears this rate but is slower than the "
               "search, which waits 0.3 s for an answer (a modem still starting up, or "
               "one whose echo takes 0.4 s at 9600 bit/s); switch it off and on, wait "
               "until it has started and run again.",
               Ul(first->rate), what, where.c_str());
  }
  return Fmt("At %lu bit/s only unreadable bytes came back to AT (%s), never a line%s: "
             "line noise, a device that sends at a rate of its own, or no modem; check "
             "the cable and what is connected to this port.",
             Ul(first->rate), Quoted(rest).c_str(), where.c_str());
}

std::string NoModem(const RunResult& result) {
  const StepRecord* other = nullptr;
  // Starts as false for an empty list, so that a result without steps is not reported as a line
  // lost at every rate.
  bool every_one_failed = !result.steps.empty();
  for (const StepRecord& step : result.steps) {
    if (step.kind != AnswerKind::kLost) every_one_failed = false;
    const bool answered = step.kind == AnswerKind::kOther ||
                          config::IsRefusal(step.kind) ||
                          step.kind == AnswerKind::kUnreadable;
    // The first such step is kept; later answers do not replace it, so the text names the earliest
    // rate at which something answered.
    if (answered && other == nullptr) other = &step;
  }
  // The tests run from the clearest evidence to the weakest: a line lost on every step, then an
  // answer that was not OK, then stray bytes, then silence.
  if (every_one_failed)
    return "Every AT failed at once, at every rate: the port reports the line as lost: "
           "the adapter was pulled out or lost power, or the other end is closed; plug it "
           "in again, or give the port the modem is on.";
  if (other != nullptr)
    return Fmt("At %lu bit/s %s to AT, and no rate gave OK: something on this port "
               "answers, but not as a modem ready for commands; check that the modem is "
               "what is connected here.",
               Ul(other->rate), DescribeAnswer(*other).c_str());
  const std::string heard = WhatCameBack(result.steps);
  if (!heard.empty()) return heard;
  // The table ends with a 0, which is not counted. The lowest and highest rate in the text below
  // are written out by hand, so a change of the table has to be carried over there.
  std::size_t rates = 0;
  while (config::kProbeRates[rates] != 0) ++rates;
  return Fmt("Nothing came back to AT at any of the %u rates (300 bit/s to 115200 bit/s, "
             "each tried twice): the modem is off, not connected to this port, or on a "
             "cable without its data lines; check the power and the cable, and that this "
             "is the modem's port (--list-ports lists them, --port auto finds it).",
             static_cast<unsigned>(rates));
}

// When the open that ended a run failed because the adapter went away (its
// device is gone, or its line hung up, or a step before lost the line), the
// words for it with the port's state; empty otherwise. The category is
// sorted here from the error number: the front end sorts it for the record
// only once the run has been explained.
std::string AdapterGone(const RunResult& result) {
  const char* kGone = "the adapter was pulled out or lost power";
  // A category already set in the result is taken as it is; only without one is the error number
  // sorted here.
  const serial::OpenFailureCategory category =
      result.open_failure != serial::OpenFailureCategory::kNone
          ? result.open_failure
          : serial::ClassifyOpenFailure(std::string(), static_cast<int>(result.system_error));
  // The category counts only together with an error number, so an open that failed without one is
  // not put down to a missing device.
  if (result.system_error != 0 && category == serial::OpenFailureCategory::kNotFound)
    return Fmt("%s (its device is gone)", kGone);
#ifndef _WIN32
  // EIO is an errno value, and the same number means something else among the Windows error codes,
  // so this test is left out there.
  if (result.system_error == EIO)
    return Fmt("%s (its device is still there, but its line is hung up)", kGone);
#endif
  // Asked last, after the evidence of the open itself. The first step that lost the line gives the
  // rate.
  for (const StepRecord& step : result.steps)
    if (step.kind == AnswerKind::kLost)
      return Fmt("%s (its line was lost at %lu bit/s)", kGone, Ul(step.rate));
  return std::string();
}

std::string LaterOpen(const RunResult& result) {
  if (result.steps.empty()) return std::string();  // the open-failure line says it all
  // The last step tells where the run stood when the open failed: after a confirmed AT+IPR the
  // port was to be opened again at the target, otherwise the search was moving on to its next
  // rate.
  const StepRecord& last = result.steps.back();
  const unsigned long target = Ul(result.target_rate);
  const std::string gone = AdapterGone(result);
  // Once AT+IPR is confirmed the modem is taken to be at the target rate, so both texts for this
  // case send a new run there and not to the old rate.
  if (last.ok && IsRateCommand(last.command) && !gone.empty())
    return Fmt("The modem confirmed %s at %lu bit/s, but the port could not be opened "
               "again at %lu bit/s: %s; once it is back, a new run finds the modem at "
               "%lu bit/s.",
               last.command.c_str(), Ul(last.rate), target, gone.c_str(), target);
  if (last.ok && IsRateCommand(last.command))
    return Fmt("The modem confirmed %s at %lu bit/s and now works at %lu bit/s, but the "
               "port could not be opened again at that rate; once it opens, a new run "
               "finds the modem at %lu bit/s.",
               last.command.c_str(), Ul(last.rate), target, target);
  // The rate after the last one tried. For the final entry r[1] is the closing 0, and a rate that
  // is not in the table matches nothing; both leave next at 0 and no line is printed. The loop
  // stops at that 0, so r[1] stays inside the table.
  DWORD next = 0;
  for (const DWORD* r = config::kProbeRates; *r != 0; ++r)
    if (*r == last.rate) next = r[1];
  if (next == 0) return std::string();
  // Has to come before the test for a system error of 0: a step that lost the line fills `gone`
  // without any error number.
  if (!gone.empty())
    return Fmt("The port opened for the search at %lu bit/s but not at %lu bit/s, the next "
               "rate to try: %s; plug it in again (or switch it on) and run again.",
               Ul(config::kProbeRates[0]), Ul(next), gone.c_str());
  // No system error: the port is a network one, and its own line (a server
  // that floods, stops reading or went away) says why, not the adapter.
  if (result.system_error == 0)
    return Fmt("The port opened for the search at %lu bit/s but not at %lu bit/s, the next "
               "rate to try; the search stops there, so no later rate was tried.",
               Ul(config::kProbeRates[0]), Ul(next));
  // What remains is an open that failed with a system error and no sign that the adapter went
  // away, so the rate itself is suspected.
  return Fmt("The port opened for the search at %lu bit/s but not at %lu bit/s, the next "
             "rate to try: the adapter or its driver may not take that rate; the search "
             "stops there, so no later rate was tried.",
             Ul(config::kProbeRates[0]), Ul(next));
}

std::string NoSim(const RunResult& result) {
  const StepRecord* read = LastStepOf(result, "ATS0?");
  const StepRecord* set = LastStepOf(result, "ATS0=1");
  // A read that was never recorded and one with an empty answer both read "nothing".
  const std::string value =
      read != nullptr && !read->answer.empty() ? Quoted(read->answer) : "nothing";
  // Added only when ATS0=1 was sent and failed, for example ", and ATS0=1 was not confirmed (the
  // modem answered ERROR)". It goes right after "not 1", before the colon.
  const std::string unconfirmed =
      set != nullptr && !set->ok
          ? ", and ATS0=1 was not confirmed (" + DescribeAnswer(*set) + ")"
          : std::string();
  return Fmt("ATS0? read the auto-answer setting back as %s, not 1%s: a GSM modem without "
             "a SIM card, or with one that still waits for its PIN, usually refuses to "
             "answer calls; insert a SIM card whose PIN request is switched off (in a "
             "phone), switch the modem off and on, and run again (--check shows what the "
             "modem reports of its card).",
             value.c_str(), unconfirmed.c_str());
}

std::string Configured(const RunResult& result) {
  // Said only when the rate is known and has changed: found at 19200 with a target of 9600 adds
  // the bracket, found at 9600 adds nothing.
  const std::string found =
      result.found_rate != 0 && result.found_rate != result.target_rate
          ? Fmt(" (it was found at %lu bit/s)", Ul(result.found_rate))
          : std::string();
  // This text leaves DSR out of the list of settings made. It points to "the advisory above", so
  // the line from ExplainAdvisory has to be shown before this one.
  if (result.outcome == Outcome::kConfiguredWithAdvisory)
    return Fmt("Done, but for one setting: the modem now works at %lu bit/s%s with echo "
               "off, DTR ignored and calls answered on the first ring, stored in its "
               "profile; it does not hold DSR on, so set the metering computer as the "
               "advisory above says.",
               Ul(result.target_rate), found.c_str());
  return Fmt("Done: the modem now works at %lu bit/s%s with echo off, DTR ignored, DSR "
             "held on and calls answered on the first ring, and it has stored these "
             "settings, so they stay when it is switched off.",
             Ul(result.target_rate), found.c_str());
}

// The rates a network server refused and the walk went past, as a
// sentence of their own; empty when there were none.
std::string SkippedRates(const RunResult& result) {
  const std::vector<DWORD>& rates = result.skipped_rates;
  if (rates.empty()) return std::string();
  std::string list;
  // The joining word depends on the place: none before the first, " and " before the last, a comma
  // between. Three rates read "300 bit/s, 600 bit/s and 1200 bit/s", two are joined by " and "
  // alone.
  for (std::size_t i = 0; i < rates.size(); ++i)
    list += Fmt("%s%lu bit/s", i == 0 ? "" : i + 1 == rates.size() ? " and " : ", ",
                Ul(rates[i]));
  // Begins with a space because ExplainOutcome sets it straight behind a finished sentence.
  return Fmt(" The search passed over %s, which the server could not set.", list.c_str());
}

std::string ExplainFailure(const RunResult& result) {
  // There is no default case, so a compiler that warns about unhandled enum values can point here
  // when a failure is added. Until it has a case, such a value gives an empty string.
  switch (result.failure) {
    case Failure::kNone:
      // No failure does not by itself mean success: a result that is not configured gets no line.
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
    case Failure::kSimCard:
      return "The SIM card was not made ready, so nothing was configured: the line above "
             "says why. Mend that (the right PIN in the PIN file, a card that is not "
             "blocked, a card in the modem) and run again; a PIN the card refused is not "
             "sent again while this run lasts.";
  }
  return std::string();
}

}  // namespace

// These are clauses without capital or full stop, as FailedCommand, NoModem and NoSim build them
// into sentences. Text from the modem goes through Quoted, so control bytes do not reach the
// console raw and a long line is cut.
std::string DescribeAnswer(const StepRecord& step) {
  switch (step.kind) {
    case AnswerKind::kLost:
      return "the connection was lost while its answer was awaited";
    case AnswerKind::kNothing:
      return "nothing came back";
    case AnswerKind::kOk:
      return "the modem answered OK";
    case AnswerKind::kError:
      return "the modem answered ERROR";
    case AnswerKind::kOtherError:
      return "the modem answered " + Quoted(step.answer);
    case AnswerKind::kLowercaseOk:
      return "the modem answered \"ok\" in lower case";
    case AnswerKind::kUnsolicited:
      return Fmt("only the unsolicited line %s came back, no answer",
                 Quoted(step.answer).c_str());
    case AnswerKind::kUnreadable:
      return Fmt("only unreadable bytes came back (%s)", Quoted(step.answer).c_str());
    case AnswerKind::kOther:
      // Leaves the switch for the return below, which also serves a kind that has no case.
      break;
  }
  return Fmt("the line %s came back in place of OK", Quoted(step.answer).c_str());
}

std::string ExplainAdvisory(const RunResult& result) {
  const int code = result.advisory_code;
  if (code == 0) return std::string();
  const StepRecord* step = LastStepOf(result, "AT&S0");
  // Stands when the run has no record of AT&S0, so that the sentence still reads whole.
  std::string answer = "something other than OK";
  if (step != nullptr) {
    answer = step->kind == AnswerKind::kError         ? std::string("ERROR")
             : step->kind == AnswerKind::kLowercaseOk ? std::string("\"ok\" in lower case")
                                                      : Quoted(step->answer);
  }
  // The code is turned back into a rate by trying the four rates until RateCode gives the same
  // code. If none does, the rate stays 0 and the closing clause is dropped, so no wrong rate is
  // named.
  unsigned long rate = 0;
  for (DWORD r : {2400u, 4800u, 9600u, 19200u})
    if (config::RateCode(r) == code) rate = r;
  const std::string means = rate != 0 ? Fmt(": %d means %lu bit/s", code, rate) : "";
  // The code goes in five times, four times inside a parameter value and once to explain it. Code
  // 5 gives 4500000 where five zeros follow and 45000000 where six do. The arguments are not
  // checked against the format by Fmt, so their number and order must be kept in step with it.
  return Fmt("The modem answered AT&S0 (hold DSR on) with %s, not OK, so DSR may not be "
             "held on: the metering computer has to be set for that instead, as listed "
             "above: TORN-1 and TORN-2 parameter 006 (interface 1) or 032 (interface 2) = "
             "4%d00000, TORN-3 parameter 006 = 4%d00000, TORN-4M parameter 006 (interface "
             "1) or 032 (interface 2) = 4%d000000, TORN-4 parameter 0006 (interface 1) or "
             "0032 (interface 2) = 4%d000000; the %d after the 4 is the code of the line "
             "rate%s.",
             answer.c_str(), code, code, code, code, code, means.c_str());
}

std::string ExplainWithoutRun(Failure failure, const std::vector<StepRecord>& steps) {
  // Only the failure and the steps are filled in; the other fields keep the defaults of RunResult,
  // and the texts are built from those.
  RunResult result;
  result.failure = failure;
  result.steps = steps;
  return ExplainOutcome(result);
}

std::string ExplainNoModemOnAnyPort(std::size_t ports) {
  // With no port probed there was no modem to be silent, so the advice is about freeing or naming
  // a port and not about power and cable.
  if (ports == 0)
    return "There was no port to probe: every serial port present is held by another "
           "program, or none is present (--list-ports shows them); free one, or name the "
           "modem's port with --device.";
  const std::string which =
      ports == 1 ? std::string("the one port")
                 : Fmt("any of the %u ports", static_cast<unsigned>(ports));
  return Fmt("No modem answered AT at any rate on %s probed: the modem is off, or on a "
             "port that was not probed (one held by another program is left out); check "
             "its power and cable, or name its port with --device.",
             which.c_str());
}

std::string ExplainNoModemWhileWatching() {
  return "No modem answered AT on any port while the tool was watching: a modem is run "
         "once its port is there and it answers, so switch it on and plug it in while "
         "--watch runs, or name its port with --device.";
}

std::string ExplainOutcome(const RunResult& result) {
  const std::string line = ExplainFailure(result);
  // The skipped rates only follow a text. An empty line stays empty, which lets the caller test
  // for it and print nothing.
  return line.empty() ? line : line + SkippedRates(result);
}


}  // namespace velmo::cli
