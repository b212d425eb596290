/*
 * Makes the SIM card behind an open port ready for a run, and reads the card's and network's data
 * for a check. MakeCardReady runs one Step, which asks for the card's state and, as that demands,
 * enters the PIN, waits for READY and switches the PIN request off. PinToTry first clears a PIN
 * against the CardBook and the attempts left; TryPin then notes it in the book and has SendWithPin
 * write it. ReadCard only sends queries, and FormatCard and FormatCheckWithCard turn its result
 * into lines for the user.
 */
#include "config/sim/card.h"

#include <cstring>

#include "base/byte_text.h"
#include "config/check/check_format.h"
#include "config/check/modem_check.h"
#include "config/modem_config.h"

namespace velmo::config::sim {

namespace {

using check::QueryAnswer;
using check::ReadSim;
using check::SimReading;
using check::SimState;

constexpr DWORD kCardTimeoutMs = 2000;
// The card checks the PIN before the answer: some take seconds.
constexpr DWORD kPinAnswerMs = 10000;
constexpr DWORD kReadyPollMs = 1000;
// The card step's own bound, within which every wait above fits.
constexpr std::uint64_t kCardLimitMs = 60000;

// True for any final code, an error as well as OK.
bool AnyFinal(const Lines& l) { return check::FinalOf(l) != FinalCode::kNone; }

SimReading QuerySim(CComPort& port, IConfigProgress* progress) {
  return ReadSim(QueryAnswer(
      port, "AT+CPIN?", check::kSimTimeoutMs, check::kMaxLines,
      [](const Lines& l) { return ReadSim(l).state != SimState::kUnknown; }, progress));
}

// The attempts left, by each family's form in turn until one answers.
int QueryAttempts(CComPort& port, IConfigProgress* progress) {
  // ReadAttempts gives -1 for an error as well as for an answer without a usable count, and both
  // lead on to the next form. 0 is a real count and ends the loop.
  for (std::size_t i = 0; i < kAttemptsQueryCount; ++i) {
    const AttemptsQuery& q = kAttemptsQueries[i];
    const Lines answer = QueryAnswer(port, q.command, kCardTimeoutMs, check::kMaxLines,
                                     AnyFinal, progress);
    const int n = ReadAttempts(answer, q);
    if (n >= 0) return n;
  }
  return -1;
}

// Mode 2 of AT+CLCK only asks for the lock's state, so no PIN goes with it.
PinRequest QueryPinRequest(CComPort& port, IConfigProgress* progress) {
  return ReadPinRequest(QueryAnswer(
      port, "AT+CLCK=\"SC\",2", kCardTimeoutMs, check::kMaxLines,
      [](const Lines& l) { return ReadPinRequest(l) != PinRequest::kUnknown; }, progress));
}

// kNoAnswer covers a PIN that never went out (deadline passed, port closed, write failed) as well
// as one whose final code did not come. The book keeps the try in both cases.
enum class Sent { kAccepted, kRefused, kNoAnswer };

// A command that carries the PIN: sent once, never retried (a retry could
// be a second wrong attempt), never told to the progress. Its buffer and the
// lines of its answer are wiped.
Sent SendWithPin(CComPort& port, const Pin& pin, const char* prefix, const char* suffix) {
  // Echo off first, so that the modem does not send the command back.
  (void)QueryAnswer(port, "ATE0", kCardTimeoutMs, check::kMaxLines, AnyFinal, nullptr);
  SecretBuffer<64> command;
  // The CR goes in with the suffix, so that the whole line, from AT+CPIN=" to the closing quote
  // and CR, is built in the one wiped buffer.
  const std::string end = std::string(suffix) + "\r";
  if (!pin.WriteCommand(prefix, end.c_str(), command.text, sizeof command.text))
    return Sent::kNoAnswer;
  // The write below goes straight to the handle, so the deadline and a closed port are checked
  // here, before a PIN can leave.
  if (port.Ops().NowMs() >= port.RunDeadline() || port.m_hPort == INVALID_HANDLE_VALUE)
    return Sent::kNoAnswer;
  // As CComPort::SendCommand sends a line, but from this buffer alone: that
  // one copies the command into a string of its own, which is not wiped.
  ISerialOps& ops = port.Ops();
  // Emptied before and after the pause: a late OK to ATE0 that stayed in the queue would be read
  // below as the card accepting the PIN.
  ops.PurgeQueues(port.m_hPort, PURGE_RXCLEAR);
  ops.Pause(CComPort::kSendPauseMs);
  ops.PurgeQueues(port.m_hPort, PURGE_RXCLEAR);
  if (!port.WriteTimed(port.m_hPort, command.text, static_cast<DWORD>(std::strlen(command.text)),
                       port.m_ov, CComPort::kExecWriteTimeoutMs))
    return Sent::kNoAnswer;
  // The outcome of ATE0 is not looked at, so the modem may still echo the command, PIN included,
  // into this buffer; hence a wiped one.
  SecretBuffer<256> line;
  for (std::size_t i = 0; i < check::kMaxLines; ++i) {
    if (port.ReadResponse(line.text, kPinAnswerMs) == 0) return Sent::kNoAnswer;
    // A line without a final code, such as an echo or an unsolicited report, is passed over. Any
    // final code but OK counts as a refusal, whatever its reason.
    switch (FinalCodeOf(line.text)) {
      case FinalCode::kOk: return Sent::kAccepted;
      case FinalCode::kNone: break;
      default: return Sent::kRefused;
    }
  }
  return Sent::kNoAnswer;
}

// A negative count is QueryAttempts' "unread". 1 gives "1 attempt left", while 0 and 3 take the
// plural.
std::string AttemptsText(int n) {
  if (n < 0) return "the attempts left could not be read";
  return std::to_string(n) + (n == 1 ? " attempt left" : " attempts left");
}

std::string CardName(const std::string& iccid) {
  return iccid.empty() ? std::string("the SIM card") : "the SIM card " + iccid;
}

// Waits for the card to say READY after its PIN.
SimReading AwaitReady(CComPort& port, IConfigProgress* progress) {
  // The state is asked once before the first pause, so a card that is ready at once costs no wait.
  // After that the loop ends at READY, after kReadyWaitMs or at the run deadline, whichever comes
  // first. With 30000 ms and a pause of 1000 ms that is about 30 more queries at most. The last
  // reading is returned even if it is not READY, so the caller has to look at it.
  const std::uint64_t until = port.Ops().NowMs() + kReadyWaitMs;
  SimReading r = QuerySim(port, progress);
  while (r.state != SimState::kReady && port.Ops().NowMs() < until &&
         port.Ops().NowMs() < port.RunDeadline()) {
    port.Ops().Pause(kReadyPollMs);
    r = QuerySim(port, progress);
  }
  return r;
}

// One turn at one card, used once, since Go moves the result out. The methods fill r_ as they go.
// A false from EnterPin, TryPin or DisableRequest, or a null from PinToTry, means that End has
// already set the message, so the caller has only to return.
class Step {
 public:
  Step(CComPort& port, const CardWish& wish, IConfigProgress* progress)
      : port_(port), wish_(wish), progress_(progress) {}

  CardResult Go() {
    // AwaitReady and SendWithPin compare the clock with this deadline, so it has to be set before
    // Run.
    port_.SetRunDeadline(port_.Ops().NowMs() + kCardLimitMs);
    Run();
    // The run that follows has its whole bound from here.
    port_.SetRunDeadline(port_.Ops().NowMs() + kRunLimitMs);
    return std::move(r_);
  }

 private:
  void Run() {
    SimReading state = QuerySim(port_, progress_);
    r_.state_before = StateText(state);
    // Read before any PIN is sent, since the ICCID picks the PIN from the source and names the
    // card in the book. When it is empty, only the book gets the fallback key; the PIN source is
    // still asked with the empty ICCID.
    r_.iccid = QueryIccid(port_, progress_);
    key_ = r_.iccid.empty() ? wish_.fallback_key : r_.iccid;
    switch (state.state) {
      case SimState::kReady:
        break;
      case SimState::kPinWanted:
        if (!EnterPin()) return;
        state = AwaitReady(port_, progress_);
        r_.state_after = StateText(state);
        if (state.state != SimState::kReady)
          return End(CardName(r_.iccid) + " took its PIN but did not come ready");
        break;
      case SimState::kPukWanted:
        return End(CardName(r_.iccid) +
                   " is blocked and wants its PUK: unblock it in a telephone (the PUK is "
                   "never sent from here)");
      case SimState::kNotInserted:
        return End("no SIM card in the modem");
      case SimState::kFailure:
        return End(CardName(r_.iccid) + " fails (" + r_.state_before + ")");
      case SimState::kOtherLock:
        return End(CardName(r_.iccid) + " is locked otherwise (" + r_.state_before +
                   "): not a PIN this tool enters");
      case SimState::kUnknown:
        return End("the SIM card's state could not be read (AT+CPIN?)");
    }
    // Still empty when no PIN had to be entered: the card was READY from the start.
    if (r_.state_after.empty()) r_.state_after = r_.state_before;
    // ready is set last, so a card that says READY but whose PIN request could not be confirmed
    // off still ends the turn.
    if (wish_.disable_pin && !DisableRequest()) return;
    r_.ready = true;
  }

  // Leaves ready false, which together with the message tells the caller that the turn is over.
  void End(const std::string& why) {
    if (r_.state_after.empty()) r_.state_after = r_.state_before;
    r_.message = why;
  }

  // The PIN for this card, when one may be tried on it; else the turn's end.
  const Pin* PinToTry() {
    const Pin* pin = wish_.pins->For(r_.iccid);
    if (pin == nullptr) {
      End(r_.iccid.empty()
              ? "the SIM card's ICCID could not be read, so its PIN cannot be picked from "
                "the PIN file"
              : "the PIN file has no PIN for the SIM card " + r_.iccid);
      return nullptr;
    }
    // Asked before the attempts are queried, so a card held back by the book costs no further
    // command.
    if (!wish_.book->MayTry(key_)) {
      End("a PIN was tried on " + CardName(r_.iccid) +
          " before and not accepted: it is not sent again");
      return nullptr;
    }
    r_.attempts_left = QueryAttempts(port_, progress_);
    // An unread count is -1 and passes this test and the next, so a modem that does not tell its
    // attempts still gets the PIN. With a known count it takes at least 2, which leaves one after
    // a refusal.
    if (r_.attempts_left == 0) {
      End(CardName(r_.iccid) + " has no PIN attempt left: nothing sent");
      return nullptr;
    }
    if (r_.attempts_left == 1) {
      End(CardName(r_.iccid) +
          " has 1 PIN attempt left: nothing sent (enter the PIN in a telephone, the "
          "last attempt is yours)");
      return nullptr;
    }
    return pin;
  }

  // One PIN out, by command; false when it was not accepted (the turn's end).
  bool TryPin(const Pin& pin, const char* prefix, const char* suffix) {
    // Noted before the send, so that a try whose answer is lost still counts, and MayTry holds the
    // card back in later turns.
    wish_.book->Trying(key_);
    const Sent sent = SendWithPin(port_, pin, prefix, suffix);
    if (sent == Sent::kAccepted) {
      wish_.book->Accepted(key_);
      return true;
    }
    // Read again because a refusal uses up an attempt. If this fails, r_ keeps the earlier count
    // while the message says that it could not be read.
    const int left = QueryAttempts(port_, progress_);
    if (left >= 0) r_.attempts_left = left;
    End(std::string(sent == Sent::kRefused ? "the PIN was refused by "
                                           : "no answer to the PIN from ") +
        CardName(r_.iccid) + " (" + AttemptsText(left) +
        "); it is not sent again in this run");
    return false;
  }

  bool EnterPin() {
    const Pin* pin = PinToTry();
    if (pin == nullptr) return false;
    // The count PinToTry has just read, for a line such as "PIN entered on the SIM card (3
    // attempts left before)".
    const std::string before = AttemptsText(r_.attempts_left);
    if (!TryPin(*pin, "AT+CPIN=\"", "\"")) return false;
    r_.pin_entered = true;
    r_.lines.push_back("PIN entered on " + CardName(r_.iccid) + " (" + before + " before)");
    pin_accepted_ = pin;
    return true;
  }

  // Asks, switches off and asks again: an OK to the command is not enough, only a request read
  // back as off gives true. An unknown state at the first query does not stop it; the command is
  // then sent as for a request that is on.
  bool DisableRequest() {
    r_.pin_request = QueryPinRequest(port_, progress_);
    if (r_.pin_request == PinRequest::kOff) {
      r_.lines.push_back("PIN request: off already");
      return true;
    }
    // A PIN the card accepted in this turn is used again without PinToTry, so neither the book nor
    // the attempts are asked a second time.
    const Pin* pin = pin_accepted_;
    if (pin == nullptr) {
      // A card that was ready with its request on: the PIN goes with the
      // command that switches it off, by the same rules as AT+CPIN.
      pin = PinToTry();
      if (pin == nullptr) return false;
    }
    if (!TryPin(*pin, "AT+CLCK=\"SC\",0,\"", "\"")) return false;
    r_.pin_request = QueryPinRequest(port_, progress_);
    if (r_.pin_request != PinRequest::kOff) {
      End("the PIN request of " + CardName(r_.iccid) +
          (r_.pin_request == PinRequest::kOn ? " is still on after AT+CLCK"
                                             : " could not be read back after AT+CLCK"));
      return false;
    }
    r_.lines.push_back("PIN request switched off, read back as off");
    return true;
  }

  CComPort& port_;
  // Held by reference: the wish has to outlive the Step, as it does in MakeCardReady.
  const CardWish& wish_;
  IConfigProgress* progress_;
  std::string key_;
  // Not owned: it points to what the PIN source handed out, and stays null until EnterPin
  // succeeds.
  const Pin* pin_accepted_ = nullptr;
  CardResult r_;
};

}  // namespace

// Holds back only a card with a try and no acceptance. That includes one whose answer another
// thread is still waiting for, since Trying comes before the send.
bool CardBook::MayTry(const std::string& card) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return tried_.count(card) == 0 || accepted_.count(card) != 0;
}

void CardBook::Trying(const std::string& card) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A multiset, so that each try adds an entry: a PIN entered and then sent again to switch the
  // request off makes Tries give 2.
  tried_.insert(card);
}

void CardBook::Accepted(const std::string& card) {
  std::lock_guard<std::mutex> lock(mutex_);
  accepted_.insert(card);
}

int CardBook::Tries(const std::string& card) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int>(tried_.count(card));
}

std::string StateText(const SimReading& reading) {
  switch (reading.state) {
    case SimState::kReady: return "READY";
    case SimState::kPinWanted: return "SIM PIN";
    case SimState::kPukWanted: return "SIM PUK";
    // The lock's own code where there is one, so that the message built from it tells the user
    // which lock it is.
    case SimState::kOtherLock: return reading.lock.empty() ? "LOCKED" : reading.lock;
    case SimState::kNotInserted: return "NOT INSERTED";
    case SimState::kFailure: return "SIM FAILURE";
    case SimState::kUnknown: return "";
  }
  return "";
}

std::string QueryIccid(CComPort& port, IConfigProgress* progress) {
  static const char* const kCommands[] = {"AT+CCID", "AT+ICCID", "AT+QCCID", "AT^ICCID?",
                                          "AT#CCID"};
  // Modem families name this command differently. An error or an answer without an ICCID reads as
  // empty and leads on to the next form, so at worst all five are sent.
  for (const char* command : kCommands) {
    const Lines answer = QueryAnswer(port, command, kCardTimeoutMs, check::kMaxLines,
                                     AnyFinal, progress);
    const std::string iccid = ReadIccid(answer);
    if (!iccid.empty()) return iccid;
  }
  return "";
}

CardResult MakeCardReady(CComPort& port, const CardWish& wish, IConfigProgress* progress) {
  return Step(port, wish, progress).Go();
}

CardReading ReadCard(CComPort& port, IConfigProgress* progress) {
  // The queries do not depend on each other: one that the modem refuses leaves its own field
  // unread and the rest are still asked.
  CardReading c;
  c.pin_request = QueryPinRequest(port, progress);
  c.iccid = QueryIccid(port, progress);
  c.imsi = ReadImsi(QueryAnswer(port, "AT+CIMI", kCardTimeoutMs, check::kMaxLines,
                                [](const Lines& l) { return !ReadImsi(l).empty(); }, progress));
  // Takes any final code as the end, because a card without a stored number may answer with a bare
  // OK; a test for a number would never be met.
  c.number = ReadNumber(
      QueryAnswer(port, "AT+CNUM", kCardTimeoutMs, check::kMaxLines, AnyFinal, progress));
  c.network = ReadOperator(QueryAnswer(port, "AT+COPS?", kCardTimeoutMs, check::kMaxLines,
                                       [](const Lines& l) { return ReadOperator(l).read; },
                                       progress));
  c.cbst = ReadSetting(
      QueryAnswer(port, "AT+CBST?", kCardTimeoutMs, check::kMaxLines, AnyFinal, progress),
      "+CBST:");
  c.csns = ReadSetting(
      QueryAnswer(port, "AT+CSNS?", kCardTimeoutMs, check::kMaxLines, AnyFinal, progress),
      "+CSNS:");
  return c;
}

std::vector<std::string> FormatCard(const CardReading& c) {
  std::vector<std::string> out;
  out.push_back(std::string("PIN request: ") +
                (c.pin_request == PinRequest::kOn    ? "on (the modem will not register after a "
                                                       "power cut until its PIN is entered)"
                 : c.pin_request == PinRequest::kOff ? "off"
                                                     : "unknown"));
  out.push_back("ICCID: " + (c.iccid.empty() ? std::string("unknown") : c.iccid));
  out.push_back("IMSI: " + (c.imsi.empty() ? std::string("unknown") : c.imsi));
  // Three cases: the query failed, it succeeded without a number, or there is a number. The
  // number, the operator's name and the settings are free text from the modem, so they are escaped
  // before they are shown.
  out.push_back("number: " + (!c.number.read            ? std::string("unknown")
                              : c.number.number.empty() ? std::string("not stored on the card")
                                                        : base::EscapedText(c.number.number)));
  std::string network = "unknown";
  if (c.network.read) {
    network = c.network.name.empty() ? std::string("none") : base::EscapedText(c.network.name);
    // Act 3 adds ", GSM w/EGPRS" and then " (2G only)", act 7 adds ", E-UTRAN" alone, and a value
    // AccessName does not know adds nothing.
    const std::string access = AccessName(c.network.act);
    if (!access.empty()) network += ", " + access;
    if (GsmOnly(c.network.act)) network += " (2G only)";
  }
  out.push_back("operator: " + network);
  out.push_back("data calls: AT+CBST? " +
                (c.cbst.empty() ? std::string("unknown") : base::EscapedText(c.cbst)) +
                ", AT+CSNS? " +
                (c.csns.empty() ? std::string("unknown") : base::EscapedText(c.csns)));
  return out;
}

void WeighPinRequest(const CardReading& card, check::CheckResult* check) {
  // An unknown PIN request leaves the verdict alone; only one read as on changes it.
  if (card.pin_request != PinRequest::kOn || check->verdict != check::Verdict::kReady) return;
  check->verdict = check::Verdict::kSimLocked;
  check->verdict_text =
      "not ready: the SIM card's PIN request is on, so after a power cut the modem "
      "waits for its PIN and never registers (--disable-pin switches it off)";
}

std::vector<std::string> FormatCheckWithCard(const check::CheckResult& check,
                                             const CardReading& card) {
  std::vector<std::string> lines = check::FormatCheck(check);
  const std::vector<std::string> more = FormatCard(card);
  // The verdict is the last of the check's lines, so the card's go in just before it: with 5 check
  // lines and 6 of the card, the verdict moves from index 4 to 10. An empty list has no last line
  // to step back to, hence the test.
  const auto at = lines.empty() ? lines.end() : lines.end() - 1;
  lines.insert(at, more.begin(), more.end());
  return lines;
}

}  // namespace velmo::config::sim
