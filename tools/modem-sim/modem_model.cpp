/*
 * Simulates a modem that answers AT command lines, driven by the times and bytes its caller passes
 * in. Receive gathers characters into lines, Line applies the faults tied to a command, and
 * AnswerLine has Execute run the commands through a table and turns their Outcome into timed
 * Emissions. Commands work on active_, which is loaded from stored_ at power-on, and on the state
 * of the SIM card. Rate switches and restarts are only scheduled, as switch_at_, down_at_ and
 * up_at_; SettleRate must bring them into the state before that state is used at a new time.
 */
#include "modem_model.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace velmo::sim {

namespace {

// Upper case, spaces dropped: V.250 ignores both in a command line.
std::string Normalise(const std::string& text) {
  // Quotes give no protection: a parameter "a b" comes out as "AB". Code that compares parameters
  // must expect this form.
  std::string out;
  for (unsigned char c : text)
    if (c != ' ') out += static_cast<char>(std::toupper(c));
  return out;
}

}  // namespace

bool IsSupportedRate(Rate rate) {
  for (Rate r : kSupportedRates)
    if (r == rate) return true;
  return false;
}

// Setting the top bit turns "A" (0x41) into 0xC1 and a CR into 0x8D, so no line end or readable
// text is left. With xoff, line ends become 0x13, the XOFF character, instead. The length stays
// the same.
std::string GarbledAt(const std::string& bytes, Rate sent_rate,
                      Rate line_rate, bool xoff) {
  if (sent_rate == line_rate) return bytes;
  std::string out = bytes;
  for (char& c : out) {
    if (xoff && (c == '\r' || c == '\n'))
      c = '\x13';
    else
      c = static_cast<char>(static_cast<unsigned char>(c) | 0x80);
  }
  return out;
}

namespace {
// A pure function of n with no state behind it, so a byte can be worked out again at any time.
// DripByte relies on this to look at the one before.
unsigned char RawDripByte(Ms n) {
  std::uint64_t x = n * 0x9E3779B97F4A7C15ull;
  x ^= x >> 31;
  x *= 0xBF58476D1CE4E5B9ull;
  x ^= x >> 29;
  return static_cast<unsigned char>(x & 0xFF);
}
}  // namespace

// Looking at the raw previous byte is enough: only a LF is ever replaced, so a raw CR did go out
// as a CR.
char DripByte(Ms n) {
  const unsigned char c = RawDripByte(n);
  // A LF right after a CR would be a line start.
  if (c == '\n' && n > 1 && RawDripByte(n - 1) == '\r') return '~';
  return static_cast<char>(c);
}

// What one command line produced, beyond its effects on the profile.
struct CModemModel::Outcome {
  // Thrown away when a later command on the line fails, as the answer is then the error alone.
  std::vector<std::string> info;  // information texts, in order
  bool lowercase_ok = false;
  // Holds back the final result only; the command's effects stand and information texts still go
  // out.
  bool unanswered = false;
  std::string error;              // a failure reported thus, not as ERROR
  bool switch_rate = false;       // after the answer, go to new_rate
  Rate new_rate = 0;
  bool restart = false;           // after the answer, boot afresh
};

// The fault commands are brought into the form that Line builds from the terminal's input;
// otherwise "at+csq" in the settings would never match "AT+CSQ".
CModemModel::CModemModel(const ModemProfile& stored, const ModemFaults& faults,
                         const ModemStatus& status, const ModemTraits& traits)
    : active_(stored),
      stored_(stored),
      faults_(faults),
      status_(status),
      traits_(traits),
      factory_rate_(traits.autobaud           ? kAutobaud
                    : traits.factory_rate != 0 ? traits.factory_rate
                                              : stored.rate),
      rate_(stored.rate) {
  faults_.ring_before = Normalise(faults_.ring_before);
  faults_.noise_at = Normalise(faults_.noise_at);
  faults_.silent_at = Normalise(faults_.silent_at);
  faults_.hangup_at = Normalise(faults_.hangup_at);
  for (std::string& command : faults_.error_at) command = Normalise(command);
  card_.sim = status_.sim;
  // A card waiting for its PUK has no PIN attempts left. CardPowerOn relies on this, as it tells
  // the PUK state by the count.
  card_.attempts = status_.sim == ModemStatus::Sim::kPuk ? 0 : status_.pin_attempts;
  // A negative pin_request means not given; the card then asks for its PIN at power-on exactly
  // when it starts out waiting for it.
  card_.pin_request = status_.pin_request >= 0 ? status_.pin_request == 1
                                               : status_.sim == ModemStatus::Sim::kPin;
  cbst_ = status_.cbst;
  csns_ = status_.csns;
  // A rate that is never stored is the factory rate at every power-on.
  if (traits_.rate_store == ModemTraits::RateStore::kNever)
    stored_.rate = active_.rate = rate_ = factory_rate_;
  // The keys need normalising as well, and a map's keys cannot be changed in place, so the map is
  // filled anew from the argument.
  faults_.answers.clear();
  for (const auto& answer : faults.answers)
    faults_.answers[Normalise(answer.first)] = answer.second;
}

// Works out the rate at a time without touching the state, so it can also look ahead, as
// Unsolicited does. Once the boot is over, the stored rate wins over any switch.
Rate CModemModel::RateAt(Ms now) const {
  if (now >= up_at_) return stored_.rate;
  return now >= switch_at_ ? next_rate_ : rate_;
}

// Before the rate is detected, a line at any rate is heard; Receive then settles on that rate.
bool CModemModel::Hears(Ms now, Rate line_rate) const {
  if (Booting(now)) return false;
  const Rate rate = RateAt(now);
  return rate == kAutobaud || rate == line_rate;
}

// Carries out what has come due by now. Power-on goes first and clears switch_at_, so a switch
// from before the restart cannot take effect after it.
void CModemModel::SettleRate(Ms now) {
  if (now >= up_at_) PowerOn();
  if (now < switch_at_) return;
  rate_ = next_rate_;
  switch_at_ = kNever;
}

Rate CModemModel::FactoryRate() const { return factory_rate_; }

// Only notes the wish, because the answer has to leave at the old rate first; AnswerLine sets the
// time. If two commands on a line ask, the later one wins.
void CModemModel::SwitchRate(Outcome& result, Rate rate) const {
  result.switch_rate = true;
  result.new_rate = rate;
}

// Drops everything not stored: the active profile, an entered PIN, a half-typed line. silent_ ends
// here, but hung_up_ is left alone, so a modem that hung stays dead through a restart.
void CModemModel::PowerOn() {
  CardPowerOn();
  active_ = stored_;
  rate_ = stored_.rate;
  next_rate_ = 0;
  switch_at_ = kNever;
  down_at_ = up_at_ = kNever;
  line_.clear();
  overflow_ = false;
  silent_ = false;
  bare_at_count_ = 0;
}

// Deaf from `delay` after now (once the answer that asked for it is out)
// for the boot time; then the announcement at the stored profile's rate.
void CModemModel::Restart(Ms now, Ms delay, std::vector<Emission>& out) {
  // With now at 1000, a delay of 50 and a boot_ms of 3000, the modem goes deaf at 1050 and is back
  // at 4050. The announcement's delay counts from now and so is 3050.
  down_at_ = now + delay;
  up_at_ = down_at_ + traits_.boot_ms;
  switch_at_ = kNever;
  const Rate rate = stored_.rate;
  // While the rate is still to be detected there is none to announce at.
  if (rate == kAutobaud || traits_.boot == ModemTraits::Boot::kNone) return;
  const char* text = traits_.boot == ModemTraits::Boot::kRdy ? "RDY" : "^SYSSTART";
  out.push_back({delay + traits_.boot_ms,
                 stored_.verbose ? std::string("\r\n") + text + "\r\n"
                                 : std::string(text) + "\r\n",
                 rate});
}

// No answer has to go out first, so the modem is deaf from now on. A hung modem does not react at
// all.
std::vector<Emission> CModemModel::PowerCycle(Ms now) {
  std::vector<Emission> out;
  if (hung_up_) return out;
  SettleRate(now);
  Restart(now, 0, out);
  return out;
}

// Of the state handed in, only absent or present counts; for a present card CardPowerOn derives it
// from the attempts and the PIN request.
void CModemModel::SetCard(const SimCard& card) {
  card_ = card;
  if (card_.sim != ModemStatus::Sim::kAbsent) {
    card_.sim = ModemStatus::Sim::kReady;
    CardPowerOn();
  }
}

// Reading clears the flag, so a change is reported once. TakeStoredChanged works the same way for
// the stored profile.
bool CModemModel::TakeCardChanged() {
  const bool changed = card_changed_;
  card_changed_ = false;
  return changed;
}

// No attempts left outranks the PIN request, so a blocked card asks for its PUK even with the
// request switched off.
void CModemModel::CardPowerOn() {
  using Sim = ModemStatus::Sim;
  if (card_.sim == Sim::kAbsent) return;
  card_.sim = card_.attempts == 0 ? Sim::kPuk : card_.pin_request ? Sim::kPin : Sim::kReady;
}

// The text must still have its quotes; a right PIN without them, or an empty value, costs an
// attempt like a wrong one. A right PIN restores the count but does not unlock the card, which is
// left to CardPin.
bool CModemModel::TryPin(const std::string& quoted) {
  if (quoted == "\"" + status_.pin + "\"") {
    if (card_.attempts != status_.pin_attempts) card_changed_ = true;
    card_.attempts = status_.pin_attempts;
    return true;
  }
  if (card_.attempts > 0) --card_.attempts;
  card_changed_ = true;
  if (card_.attempts == 0) card_.sim = ModemStatus::Sim::kPuk;
  return false;
}

// True means that the caller must fail the command, with the error already filled in.
bool CModemModel::CardNotReady(Outcome& result) const {
  using Sim = ModemStatus::Sim;
  switch (card_.sim) {
    case Sim::kReady: return false;
    case Sim::kPin: result.error = "+CME ERROR: 11"; return true;
    case Sim::kPuk: result.error = "+CME ERROR: 12"; return true;
    case Sim::kAbsent: result.error = "+CME ERROR: 10"; return true;
  }
  return true;
}

bool CModemModel::TakeStoredChanged() {
  const bool changed = stored_changed_;
  stored_changed_ = false;
  return changed;
}

// Takes bytes in pieces of any size; line_ and overflow_ keep an unfinished line for the next
// call. Echo and answers come back in the order they go out.
std::vector<Emission> CModemModel::Receive(Ms now, const std::string& bytes,
                                           Rate line_rate) {
  SettleRate(now);
  // Lets the end of the method tell a switch ordered by these bytes from one that was already
  // pending.
  const Ms switch_before = switch_at_;
  std::vector<Emission> out;
  // A dripping device hears nothing: it only sends its noise.
  if (hung_up_ || silent_ || faults_.drip_ms || !Hears(now, line_rate))
    return out;
  // The modem echoes each character as it comes in, so the echo of a line
  // goes out before its answer.
  std::string echo;
  auto flush_echo = [&] {
    if (!echo.empty()) out.push_back({0, echo, rate_});
    echo.clear();
  };
  for (char c : bytes) {
    // Checked for each character because a line in this same piece may have hung, silenced or
    // restarted the modem; the bytes after it are lost.
    if (hung_up_ || silent_ || now >= down_at_) break;
    if (rate_ == kAutobaud) {
      // Detecting the rate: the A of "AT" tells it; what comes before is
      // not understood.
      if (c != 'A' && c != 'a') continue;
      // Only the working rate is fixed. active_.rate keeps its setting, so +IPR? does not show the
      // detected rate.
      rate_ = line_rate;
    }
    if (active_.echo) echo += c;
    if (c == '\r') {
      // Must come before Line runs: the CR of ATE0 is still echoed, as echo was on when it came
      // in.
      flush_echo();
      Line(now, line_, out);
      line_.clear();
      overflow_ = false;
    } else if (c == '\b') {
      if (!line_.empty()) line_.pop_back();
    } else if (c == '\n') {
      // Belongs to no command; some terminals send CR LF.
    } else if (line_.size() < kMaxLine) {
      line_ += c;
    } else {
      // The characters beyond kMaxLine are dropped, but the line is remembered as too long and
      // AnswerLine does not carry out its cut-off beginning.
      overflow_ = true;
    }
  }
  flush_echo();
  // The delay moves everything this call produced, so a switch it ordered moves by the same amount
  // and still follows its answer.
  if (faults_.echo_delay_ms != 0) {
    for (Emission& e : out) e.delay_ms += faults_.echo_delay_ms;
    if (switch_at_ != switch_before) switch_at_ += faults_.echo_delay_ms;
  }
  return out;
}

void CModemModel::Line(Ms now, const std::string& raw,
                       std::vector<Emission>& out) {
  // Whatever comes before the prefix is not part of the command; a line
  // without it (a lone CR, noise) is no command at all.
  std::size_t start = raw.find("AT");
  const std::size_t lower = raw.find("at");
  // npos is the largest value, so the comparison also holds when one spelling is missing. "At" and
  // "aT" match neither. In "xxAT+CSQ" the body is "+CSQ".
  if (lower < start) start = lower;
  if (start == std::string::npos) return;
  const std::string body = Normalise(raw.substr(start + 2));
  const std::string command = "AT" + body;
  // Noted before the faults are looked at, so lines that get no answer are listed too.
  commands_.push_back(command);

  const Ms delay = faults_.delay_ms;
  if (command == faults_.hangup_at) {
    hung_up_ = true;
    return;
  }
  if (command == faults_.silent_at) {
    silent_ = true;
    return;
  }
  // The first bare AT is ignored, the second answered, the third ignored again. The counter comes
  // last in the condition so that only bare ATs without another fault advance it.
  if (faults_.every_second_at && body.empty() && !overflow_ &&
      command != faults_.noise_at && ++bare_at_count_ % 2 == 1)
    return;
  // The ring goes out on its own, just before whatever answers the command.
  if (command == faults_.ring_before) out.push_back({delay, Ring(), rate_});
  // Marks where the answer starts, so the ring before it is left without a gap. Noise that brought
  // a gap of its own keeps it.
  const std::size_t answer_from = out.size();
  AnswerLine(command, body, delay, now, out);
  for (std::size_t i = answer_from; i < out.size(); ++i)
    if (out[i].gap_ms == 0) out[i].gap_ms = faults_.answer_gap_ms;
}

// The order decides which fault wins: a custom answer, then noise, then a forced error. In these
// three cases the command is not carried out and the profile stays as it was.
void CModemModel::AnswerLine(const std::string& command, const std::string& body,
                             Ms delay, Ms now, std::vector<Emission>& out) {
  const auto custom = faults_.answers.find(command);
  if (custom != faults_.answers.end()) {
    // An empty custom answer means that the command gets no reply at all.
    if (!custom->second.empty()) out.push_back({delay, custom->second, rate_});
    return;
  }
  if (command == faults_.noise_at) {
    out.push_back({delay, Noise(), rate_, faults_.noise_gap_ms});
    return;
  }
  if (overflow_ || std::find(faults_.error_at.begin(), faults_.error_at.end(),
                             command) != faults_.error_at.end()) {
    out.push_back({delay, Result(false, false), rate_});
    return;
  }

  Outcome outcome;
  // Commands before the failing one keep their effect: ATE0V5 answers ERROR but leaves echo off.
  // Only active_.rate is put back.
  const Rate rate_before = active_.rate;
  if (!Execute(body, outcome)) {
    active_.rate = rate_before;  // the rate only changes on OK
    out.push_back({delay,
                   outcome.error.empty() ? Result(false, false)
                                         : Framed(outcome.error),
                   rate_});
    return;
  }
  std::string text;
  // For texts A and B, tight framing sends CR LF A CR LF B CR LF OK CR LF, without the blank lines
  // of separate frames. It needs verbose mode, since the numeric result has no leading CR LF to
  // take away.
  const bool tight = traits_.tight_framing && active_.verbose;
  for (std::size_t i = 0; i < outcome.info.size(); ++i)
    text += tight && i > 0 ? outcome.info[i] + "\r\n" : Framed(outcome.info[i]);
  if (!outcome.unanswered) {
    std::string result = Result(true, outcome.lowercase_ok);
    if (tight && !outcome.info.empty())
      result.erase(0, 2);  // the information lines' last CR LF ends it too
    // Information and result become two emissions; text is emptied so that it is not sent a second
    // time below.
    if (faults_.late_final_ms && !text.empty()) {
      out.push_back({delay, text, rate_});
      out.push_back({delay + faults_.late_final_ms, result, rate_});
      text.clear();
    } else {
      text += result;
    }
  }
  if (!text.empty()) out.push_back({delay, text, rate_});
  if (outcome.switch_rate) {
    // The answer goes out at the old rate; the switch follows it.
    next_rate_ = outcome.new_rate;
    // An OK with its framing is 6 characters, so with a gap of 10 ms and no delay the switch comes
    // 60 ms from now.
    switch_at_ = now + delay + text.size() * faults_.answer_gap_ms;
  }
  // Gone once its answer is out.
  if (outcome.restart) Restart(now, delay + text.size() * faults_.answer_gap_ms, out);
}

// The rest of a command line after one command's name: its parameters,
// read as V.250 has them, and where the next command starts.
struct CModemModel::Args {
  const std::string& line;  // the command line after AT, normalised
  // The one cursor shared by Execute and the commands. A command has to leave it where the next
  // one starts: in "E0V1", SetEcho moves it past the 0 and Execute goes on at V.
  std::size_t at;           // the next character to read
  std::string name;         // the command as the table names it ("&W")

  // A decimal parameter; a missing one is 0.
  bool Number(unsigned& value) {
    value = 0;
    bool any = false;
    while (at < line.size() && std::isdigit(static_cast<unsigned char>(line[at]))) {
      // Further digits are read but no longer counted once the value reaches a million. It
      // therefore stays below ten million and cannot wrap round into a range that a command
      // accepts.
      if (value < 1000000) value = value * 10 + (line[at] - '0');
      ++at;
      any = true;
    }
    // Tells a missing number from a written 0 for the commands where that matters.
    return any;
  }
  // Moves on only when the character matches, so a caller can try one after another.
  bool NextIs(char c) {
    if (at < line.size() && line[at] == c) {
      ++at;
      return true;
    }
    return false;
  }
  // A command after which the rest of the line is not carried out.
  void EndLine() { at = line.size(); }
};

// Every command the modem knows, by name: a basic command is one letter, an
// ampersand command & and one character, an extended command + and its
// letters. A command not listed here answers ERROR.
const CModemModel::Command CModemModel::kCommands[] = {
    {"E", &CModemModel::SetEcho},
    {"V", &CModemModel::SetVerbose},
    {"S", &CModemModel::SRegister},
    {"Z", &CModemModel::ResetToStored},
    {"I", &CModemModel::Identify},
    {"&F", &CModemModel::FactoryProfile},
    {"&W", &CModemModel::StoreProfile},
    {"&V", &CModemModel::ViewProfiles},
    {"&D", &CModemModel::SetDtrMode},
    {"&S", &CModemModel::SetDsrMode},
    {"+CGMI", &CModemModel::Status},
    {"+CGMM", &CModemModel::Status},
    {"+CGMR", &CModemModel::Status},
    {"+CGSN", &CModemModel::Status},
    {"+CPIN", &CModemModel::CardPin},
    {"+CSQ", &CModemModel::Status},
    {"+CREG", &CModemModel::Status},
    {"+CFUN", &CModemModel::Functionality},
    {"+IPR", &CModemModel::LineRate},
    {";", &CModemModel::EndExtended},
    {"+CLCK", &CModemModel::CardLock},
    {"+CPINR", &CModemModel::Attempts},
    {"+QPINC", &CModemModel::Attempts},
    {"^CPIN", &CModemModel::Attempts},
    {"+CCID", &CModemModel::CardQuery},
    {"+CIMI", &CModemModel::CardQuery},
    {"+CNUM", &CModemModel::CardQuery},
    {"+COPS", &CModemModel::CardQuery},
    {"+CBST", &CModemModel::DataSetting},
    {"+CSNS", &CModemModel::DataSetting},
};

// Splits the line into names and lets each command read its own parameters. "E0&W+CSQ" runs E, &W
// and +CSQ in turn.
bool CModemModel::Execute(const std::string& body, Outcome& result) {
  Args args{body, 0, {}};
  while (args.at < body.size()) {
    std::string& name = args.name;
    name.assign(1, body[args.at++]);
    if (name[0] == '&') {
      if (args.at >= body.size()) return false;
      name += body[args.at++];
    } else if (name[0] == '+' || name[0] == '^') {
      // A name takes all the letters that follow, so "+CSQE0" would look for "+CSQE" and fail. The
      // semicolon in "+CSQ;E0" ends the name and is then run as a command of its own.
      while (args.at < body.size() && std::isalpha(static_cast<unsigned char>(body[args.at])))
        name += body[args.at++];
    }
    const Command* command = nullptr;
    for (const Command& c : kCommands)
      if (name == c.name) command = &c;
    // The first command that is unknown or fails ends the line; those after it are not carried
    // out.
    if (command == nullptr || !(this->*command->run)(args, result)) return false;
  }
  return true;
}

bool CModemModel::SetEcho(Args& args, Outcome&) {
  unsigned n = 0;
  args.Number(n);
  if (n > 1) return false;
  active_.echo = n == 1;
  return true;
}

// ATV without a number means V0. The result is formatted after the command has run, so ATV0
// already answers with the numeric code.
bool CModemModel::SetVerbose(Args& args, Outcome&) {
  unsigned n = 0;
  args.Number(n);
  if (n > 1) return false;
  active_.verbose = n == 1;
  return true;
}

bool CModemModel::SRegister(Args& args, Outcome& result) {
  unsigned reg = 0;
  if (!args.Number(reg) || reg != 0) return false;  // only S0 is kept
  if (args.NextIs('?')) {
    // With a no_sim fault the register reads 000, whatever the profile holds; the profile views
    // show the same.
    const unsigned value = faults_.no_sim == ModemFaults::NoSim::kNone ? active_.s0 : 0;
    char digits[8];
    std::snprintf(digits, sizeof digits, "%03u", value);
    result.info.push_back(digits);
    return true;
  }
  if (!args.NextIs('=')) return false;
  unsigned n = 0;
  // "S0=" without a number sets 0, which turns auto-answer off.
  args.Number(n);
  if (n > 255) return false;
  if (faults_.no_sim == ModemFaults::NoSim::kSetError) return false;
  if (status_.s0_needs_pin && card_.sim == ModemStatus::Sim::kPin) {
    result.error = "+CME ERROR: SIM PIN required";
    return false;
  }
  // Under a no_sim fault that does not refuse the command, the answer is OK but the value is not
  // kept.
  if (faults_.no_sim == ModemFaults::NoSim::kNone) active_.s0 = n;
  if (faults_.s0_set_unanswered) result.unanswered = true;
  return true;
}

// The stored echo and verbose settings apply at once, so the answer to ATZ already has the stored
// form. The rest of the line is skipped.
bool CModemModel::ResetToStored(Args& args, Outcome& result) {
  unsigned n = 0;
  if (args.Number(n) && n != 0) return false;
  const Rate rate = active_.rate;
  active_ = stored_;
  // With 19200 active and 9600 stored, kKeep stays at 19200 and kFactory goes to the factory rate.
  // Otherwise 9600 applies once the answer is out.
  if (traits_.atz_rate == ModemTraits::AtzRate::kKeep)
    active_.rate = rate;
  else if (traits_.atz_rate == ModemTraits::AtzRate::kFactory)
    active_.rate = factory_rate_;
  if (active_.rate != rate) SwitchRate(result, active_.rate);
  args.EndLine();
  return true;
}

bool CModemModel::Identify(Args& args, Outcome& result) {
  unsigned n = 0;
  args.Number(n);
  if (n != 0 || faults_.query_error) return false;
  result.info.push_back(status_.manufacturer);
  result.info.push_back(status_.model);
  result.info.push_back("Revision: " + status_.revision);
  return true;
}

// Touches the active profile only; the stored one changes with &W. The rate is kept unless the
// modem's traits say that &F resets it.
bool CModemModel::FactoryProfile(Args& args, Outcome& result) {
  unsigned n = 0;
  args.Number(n);
  if (n != 0) return false;
  const Rate rate = active_.rate;
  active_ = ModemProfile{};
  active_.rate = rate;
  if (traits_.amp_f_resets_rate && factory_rate_ != rate) {
    active_.rate = factory_rate_;
    SwitchRate(result, factory_rate_);
  }
  return true;
}

bool CModemModel::StoreProfile(Args& args, Outcome&) {
  unsigned n = 0;
  args.Number(n);
  if (n != 0) return false;  // one stored profile
  // Built as a copy so that settings this modem does not store keep the values already in the
  // stored profile.
  ModemProfile next = active_;
  if (traits_.rate_store == ModemTraits::RateStore::kNever) next.rate = stored_.rate;
  if (!traits_.s0_stored) next.s0 = stored_.s0;
  if (!traits_.amp_d_stored) next.amp_d = stored_.amp_d;
  stored_ = next;
  stored_changed_ = true;
  return true;
}

bool CModemModel::ViewProfiles(Args& args, Outcome& result) {
  unsigned n = 0;
  args.Number(n);
  if (n != 0 || faults_.query_error ||
      traits_.profile_layout == ModemTraits::ProfileLayout::kNone)
    return false;
  ShowProfiles(result);
  return true;
}

bool CModemModel::SetDtrMode(Args& args, Outcome&) {
  unsigned n = 0;
  args.Number(n);
  if (n > 2) return false;
  active_.amp_d = n;
  return true;
}

bool CModemModel::SetDsrMode(Args& args, Outcome& result) {
  unsigned n = 0;
  args.Number(n);
  if (faults_.amp_s == ModemFaults::AmpS::kError || n > 1) return false;
  active_.amp_s = n;
  if (faults_.amp_s == ModemFaults::AmpS::kLowercaseOk) result.lowercase_ok = true;
  return true;
}

// +CFUN=<fun>[,<rst>]: only a full restart (1,1) does anything here; it
// ends the line, as the modem is gone once it answered.
bool CModemModel::Functionality(Args& args, Outcome& result) {
  if (args.NextIs('?')) {
    result.info.push_back("+CFUN: 1");
    return true;
  }
  if (!args.NextIs('=')) return false;
  if (args.NextIs('?')) {
    result.info.push_back("+CFUN: (0,1,4),(0,1)");
    return true;
  }
  unsigned fun = 0, reset = 0;
  // 0 and 4 are accepted but change nothing; what is not one of the three values, or is missing,
  // is an error.
  if (!args.Number(fun) || (fun != 0 && fun != 1 && fun != 4)) return false;
  if (args.NextIs(',') && (!args.Number(reset) || reset > 1)) return false;
  if (reset == 1) {
    if (fun != 1) return false;
    // Only noted here; AnswerLine starts the restart after the OK has gone out.
    result.restart = true;
    args.EndLine();
  }
  return true;
}

namespace {

// The rest of the command line from `at`, and the whole line consumed.
std::string Rest(const std::string& line, std::size_t& at) {
  // Commands that use this take everything up to the end of the line as their value, a semicolon
  // included, so no other command can follow them.
  std::string rest = line.substr(at);
  at = line.size();
  return rest;
}

}  // namespace

bool CModemModel::CardPin(Args& args, Outcome& result) {
  using Sim = ModemStatus::Sim;
  // The question mark is looked at but not consumed, because Status expects to read it itself.
  if (args.at < args.line.size() && args.line[args.at] == '?') return Status(args, result);
  if (!args.NextIs('=')) return false;
  const std::string value = Rest(args.line, args.at);
  if (card_.sim == Sim::kAbsent) {
    result.error = "+CME ERROR: 10";
    return false;
  }
  if (card_.sim == Sim::kPuk) {
    result.error = "+CME ERROR: 12";  // never unblocked from here
    return false;
  }
  // A card that waits for no PIN refuses one without counting an attempt.
  if (card_.sim == Sim::kReady) {
    result.error = "+CME ERROR: 3";
    return false;
  }
  // TryPin may just have used up the last attempt, so the state is read again to choose between a
  // wrong PIN and a blocked card.
  if (!TryPin(value)) {
    result.error = card_.sim == Sim::kPuk ? "+CME ERROR: 12" : "+CME ERROR: 16";
    return false;
  }
  card_.sim = Sim::kReady;
  return true;
}

bool CModemModel::CardLock(Args& args, Outcome& result) {
  if (!args.NextIs('=')) return false;
  const std::string value = Rest(args.line, args.at);
  if (value.compare(0, 5, "\"SC\",") != 0) return false;
  // The class takes five characters with its quotes and comma, so the mode is at position 5, a
  // comma at 6 and the quoted PIN starts at 7. The comparison above makes sure that position 5 is
  // a valid start.
  const std::string mode = value.substr(5, 1);
  if (mode == "2" && value.size() == 6) {
    if (CardNotReady(result)) return false;
    result.info.push_back(card_.pin_request ? "+CLCK: 1" : "+CLCK: 0");
    return true;
  }
  if ((mode != "0" && mode != "1") || value.size() < 8 || value[6] != ',') return false;
  if (CardNotReady(result)) return false;
  // The PIN is needed even to set the state the lock already has, and a wrong one costs an
  // attempt.
  if (!TryPin(value.substr(7))) {
    result.error = card_.sim == ModemStatus::Sim::kPuk ? "+CME ERROR: 12" : "+CME ERROR: 16";
    return false;
  }
  const bool on = mode == "1";
  if (card_.pin_request != on) card_changed_ = true;
  // Decides whether the next power-on asks for the PIN; the card stays ready until then.
  card_.pin_request = on;
  return true;
}

// Three commands for the same count. Only the one that fits the modem's attempts_form answers; the
// other two give ERROR, as on a modem that does not know them.
bool CModemModel::Attempts(Args& args, Outcome& result) {
  using Form = ModemStatus::AttemptsForm;
  using Sim = ModemStatus::Sim;
  const Form form = status_.attempts_form;
  const std::string name = args.name;
  const std::string value = Rest(args.line, args.at);
  if (card_.sim == Sim::kAbsent) {
    result.error = "+CME ERROR: 10";
    return false;
  }
  char text[64];
  // The parameter is written without its space because Normalise has dropped it from "SIM PIN".
  if (name == "+CPINR" && form == Form::kCpinr && value == "=\"SIMPIN\"") {
    std::snprintf(text, sizeof text, "+CPINR: SIM PIN,%u,10", card_.attempts);
  } else if (name == "+QPINC" && form == Form::kQpinc && value == "=\"SC\"") {
    std::snprintf(text, sizeof text, "+QPINC: \"SC\",%u,10", card_.attempts);
  } else if (name == "^CPIN" && form == Form::kHuawei && value == "?") {
    const char* code = card_.sim == Sim::kPin ? "SIM PIN" : card_.sim == Sim::kPuk ? "SIM PUK" : "READY";
    // This count goes with the code named before it: the attempts left for the PIN, or a fixed 10
    // when the PUK is asked for.
    const unsigned times = card_.sim == Sim::kPuk ? 10 : card_.attempts;
    std::snprintf(text, sizeof text, "^CPIN: %s,%u,10,%u,10,3", code, times, card_.attempts);
  } else {
    return false;
  }
  result.info.push_back(text);
  return true;
}

// +CCID and +COPS? answer while the card still waits for its PIN; +CIMI and +CNUM need a ready
// card.
bool CModemModel::CardQuery(Args& args, Outcome& result) {
  const std::string name = args.name;
  const std::string value = Rest(args.line, args.at);
  if (faults_.query_error) return false;
  if (name == "+CCID" && (value.empty() || value == "?")) {
    if (card_.sim == ModemStatus::Sim::kAbsent) {
      result.error = "+CME ERROR: 10";
      return false;
    }
    result.info.push_back("+CCID: " + status_.iccid);
    return true;
  }
  if (name == "+COPS" && value == "?") {
    if (card_.sim != ModemStatus::Sim::kReady) {
      result.info.push_back("+COPS: 0");
    } else {
      char text[96];
      std::snprintf(text, sizeof text, "+COPS: 0,0,\"%s\",%d", status_.operator_name.c_str(),
                    status_.access);
      result.info.push_back(text);
    }
    return true;
  }
  if (!value.empty()) return false;
  if (CardNotReady(result)) return false;
  if (name == "+CIMI") {
    result.info.push_back(status_.imsi);
  } else if (name == "+CNUM") {
    // A card without a number is no error: the answer is a bare OK.
    if (!status_.number.empty())
      result.info.push_back("+CNUM: \"\",\"" + status_.number + "\",145");
  } else {
    return false;
  }
  return true;
}

// The value is kept as text and not checked. It is not part of a profile, so ATZ, &F and a restart
// leave it as it is.
bool CModemModel::DataSetting(Args& args, Outcome& result) {
  std::string& setting = args.name == "+CBST" ? cbst_ : csns_;
  const std::string name = args.name;
  const std::string value = Rest(args.line, args.at);
  if (value == "?") {
    result.info.push_back(name + ": " + setting);
    return true;
  }
  if (value.size() < 2 || value[0] != '=') return false;
  setting = value.substr(1);
  return true;
}

bool CModemModel::LineRate(Args& args, Outcome& result) {
  if (args.NextIs('?')) {
    char text[32];
    std::snprintf(text, sizeof text, "+IPR: %u", static_cast<unsigned>(active_.rate));
    result.info.push_back(text);
    return true;
  }
  if (!args.NextIs('=')) return false;
  if (args.NextIs('?')) {
    std::string list = "+IPR: (),(";
    for (Rate r : kSupportedRates) {
      // The comma goes before each rate but the first, which follows the opening bracket.
      if (list.back() != '(') list += ',';
      list += std::to_string(r);
    }
    result.info.push_back(list + ")");
    return true;
  }
  unsigned n = 0;
  if (!args.Number(n) || faults_.refuse_ipr) return false;
  // Rate detection is accepted only from a modem that has it; other values must be in the list
  // that +IPR=? shows.
  if (n == kAutobaud ? !traits_.autobaud : !IsSupportedRate(n)) return false;
  active_.rate = n;
  SwitchRate(result, n);
  // Such a modem keeps the new rate over a restart without &W.
  if (traits_.rate_store == ModemTraits::RateStore::kAtOnce) {
    stored_.rate = n;
    stored_changed_ = true;
  }
  return true;
}

// Ends an extended command, so that another may follow on the line.
bool CModemModel::EndExtended(Args&, Outcome&) { return true; }

// Keeps the first 8 digits, puts a serial made from n after them and adds a matching check digit.
// "12345678" with n = 1 gets the serial 007919, the sum below is 64 and the check digit 6:
// 123456780079196.
std::string ChangedImei(const std::string& imei, unsigned n) {
  std::string digits = imei.substr(0, 8);
  digits.resize(8, '0');
  char serial[8];
  std::snprintf(serial, sizeof serial, "%06u", (n * 7919u) % 1000000u);
  digits += serial;
  unsigned sum = 0;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    unsigned d = static_cast<unsigned>(digits[digits.size() - 1 - i] - '0');
    // Luhn's rule, counted from the right. The check digit will stand to the right of these, so
    // the last digit here is the first to be doubled: 9 becomes 18 and counts as 9.
    if (i % 2 == 0) d = d * 2 > 9 ? d * 2 - 9 : d * 2;
    sum += d;
  }
  // The second remainder turns 10 into 0 when the sum is already a multiple of ten.
  return digits + static_cast<char>('0' + (10 - sum % 10) % 10);
}


// +CGMI, +CGMM, +CGMR, +CGSN and +CSQ take no suffix; +CPIN and +CREG are
// read with '?'.
bool CModemModel::Status(Args& args, Outcome& result) {
  const std::string name = args.name.substr(1);
  const bool read = args.NextIs('?');
  if (read != (name == "CPIN" || name == "CREG")) return false;
  if (faults_.query_error) return false;
  using Sim = ModemStatus::Sim;
  ModemStatus st = status_;
  st.sim = card_.sim;  // as the card stands now
  char text[64];
  if (name == "CPIN") {
    switch (st.sim) {
      case Sim::kReady: result.info.push_back("+CPIN: READY"); break;
      case Sim::kPin: result.info.push_back("+CPIN: SIM PIN"); break;
      case Sim::kPuk: result.info.push_back("+CPIN: SIM PUK"); break;
      case Sim::kAbsent:
        // With neither of the two styles, error stays empty and the answer is a plain ERROR.
        if (st.cme_style == ModemStatus::CmeStyle::kNumeric)
          result.error = "+CME ERROR: 10";
        else if (st.cme_style == ModemStatus::CmeStyle::kVerbose)
          result.error = "+CME ERROR: SIM not inserted";
        return false;
    }
  } else if (name == "CSQ") {
    // Modems that prefix their values also pad these: an rssi of 9 reads 009.
    std::snprintf(text, sizeof text, st.prefixed ? "+CSQ: %03u,%03u" : "+CSQ: %u,%u",
                  st.rssi, st.ber);
    result.info.push_back(text);
  } else if (name == "CREG") {
    // A value given in the status wins; otherwise the modem is registered exactly when its card is
    // ready, so entering the PIN changes the answer.
    const int stat = st.creg >= 0 ? st.creg : st.sim == Sim::kReady ? 1 : 0;
    std::snprintf(text, sizeof text, "+CREG: 0,%d", stat);
    result.info.push_back(text);
  } else {
    // +CGSN is the case left over at the end. Its read counter moves only when the IMEI is meant
    // to change, so each such read gets the next number.
    const std::string value = name == "CGMI"   ? st.manufacturer
                              : name == "CGMM" ? st.model
                              : name == "CGMR" ? st.revision
                              : faults_.imei_changes ? ChangedImei(st.imei, ++imei_reads_)
                                                     : st.imei;
    result.info.push_back(st.prefixed ? "+" + name + ": \"" + value + "\""
                                      : value);
  }
  return true;
}

std::string CModemModel::ProfileLine(const ModemProfile& p) const {
  const unsigned s0 =
      faults_.no_sim == ModemFaults::NoSim::kNone ? p.s0 : 0;
  char text[96];
  std::snprintf(text, sizeof text, "E%d V%d &D%u &S%u S0:%03u +IPR:%u",
                p.echo ? 1 : 0, p.verbose ? 1 : 0, p.amp_d, p.amp_s, s0,
                static_cast<unsigned>(p.rate));
  return text;
}

void CModemModel::ShowProfiles(Outcome& result) const {
  if (traits_.profile_layout == ModemTraits::ProfileLayout::kOneLine) {
    result.info.push_back("ACTIVE PROFILE:");
    result.info.push_back(ProfileLine(active_));
    result.info.push_back("STORED PROFILE 0:");
    result.info.push_back(ProfileLine(stored_));
    return;
  }
  // Each profile over three lines, S registers with two digits, and a
  // second stored profile that holds the factory settings.
  ModemProfile factory;
  // Everything else in this profile is the default that &F loads too.
  factory.rate = factory_rate_;
  const struct {
    const char* header;
    // References, so the table shows the profiles as they are now without copying them; it must
    // not outlive this call.
    const ModemProfile& profile;
  } profiles[] = {{"ACTIVE PROFILE:", active_},
                  {"STORED PROFILE 0:", stored_},
                  {"STORED PROFILE 1:", factory}};
  for (const auto& p : profiles) {
    const unsigned s0 =
        faults_.no_sim == ModemFaults::NoSim::kNone ? p.profile.s0 : 0;
    char text[96];
    result.info.push_back(p.header);
    std::snprintf(text, sizeof text, "E%d Q0 V%d X4 &C1 &D%u &S%u",
                  p.profile.echo ? 1 : 0, p.profile.verbose ? 1 : 0,
                  p.profile.amp_d, p.profile.amp_s);
    result.info.push_back(text);
    // Only S00 comes from the profile; the other registers are fixed text, as SRegister knows no
    // others.
    std::snprintf(text, sizeof text, "S00:%03u S02:043 S03:013 S04:010 S05:008", s0);
    result.info.push_back(text);
    std::snprintf(text, sizeof text, "+IPR: %u", static_cast<unsigned>(p.profile.rate));
    result.info.push_back(text);
  }
}

std::string CModemModel::Ring() const {
  return active_.verbose ? "\r\nRING\r\n" : "2\r";
}

// Without verbose mode an information text loses only its leading CR LF, whereas a numeric result
// ends in a lone CR.
std::string CModemModel::Framed(const std::string& text) const {
  return active_.verbose ? "\r\n" + text + "\r\n" : text + "\r\n";
}

std::string CModemModel::Result(bool ok, bool lowercase) const {
  if (!active_.verbose) return ok ? "0\r" : "4\r";
  return Framed(ok ? (lowercase ? "ok" : "OK") : "ERROR");
}

std::string CModemModel::Noise() {
  // Deterministic, so that a failing test replays the same bytes.
  std::string out;
  // Line ends are skipped and not counted, so the noise has exactly noise_bytes characters and
  // never completes a line.
  while (out.size() < faults_.noise_bytes) {
    // The seed lives on between calls, so a second burst differs from the first. The byte is taken
    // from the higher bits, because the low bits of such a generator repeat after a short cycle.
    noise_seed_ = noise_seed_ * 1103515245u + 12345u;
    const char c = static_cast<char>((noise_seed_ >> 16) & 0xFF);
    if (c != '\r' && c != '\n') out += c;
  }
  return out;
}

// Times are multiples of the period and strictly later than after: with 2000, both 4000 and 4500
// give 6000. Dripping takes the place of the rings when both are set.
Ms CModemModel::NextUnsolicited(Ms after) const {
  const Ms every = faults_.drip_ms ? faults_.drip_ms : faults_.ring_every_ms;
  if (every == 0 || hung_up_ || silent_) return kNever;
  return (after / every + 1) * every;
}

// Covers the times later than after, up to and including until, so calls with adjoining spans
// neither repeat nor miss one. The state is not changed, and the rate is worked out for each time
// on its own.
std::vector<TimedEmission> CModemModel::Unsolicited(Ms after, Ms until) const {
  std::vector<TimedEmission> out;
  const std::string ring = Ring();
  for (Ms at = NextUnsolicited(after); at <= until && at != kNever;
       at = NextUnsolicited(at)) {
    // Nothing while it boots, nor before it knows its rate.
    if (Booting(at) || RateAt(at) == kAutobaud) continue;
    if (faults_.drip_ms)
      out.push_back({at, std::string(1, DripByte(at / faults_.drip_ms)), RateAt(at)});
    else
      out.push_back({at, ring, RateAt(at)});
  }
  return out;
}

}  // namespace velmo::sim
