// The call test on the virtual clock: each verdict from the lines each side
// sends, with the callee's port watched for every byte written to it.
//
// Two scripted lines share one clock (SharedClock below: whichever lags is
// paused up to the other before each operation), and a small exchange plays
// the network and both modems from a scenario: what the callee shows after
// the dial, and when, and what the caller answers.
#include "config/call/call_test.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "config/call/call_format.h"
#include "scripted_serial.h"

namespace {

using namespace velmo::config::call;
using Ms = CScriptedSerial::Ms;
using Kind = CScriptedSerial::Record::Kind;

// One side's operations, kept on the same time as the other side's.
class SharedClock : public ISerialOps {
 public:
  // CallTest takes turns on two ports but measures time on one, so both scripted lines must agree
  // on the time. Each object drives its own line and looks at the other only to catch up with it;
  // two of them, crosswise, keep the pair together.
  SharedClock(CScriptedSerial& self, CScriptedSerial& other) : self_(self), other_(other) {}
  HANDLE OpenComm(LPCSTR name, DWORD access, DWORD share, DWORD disposition,
                  DWORD flags) override {
    Sync();
    return self_.OpenComm(name, access, share, disposition, flags);
  }
  BOOL GetState(HANDLE port, DCB* dcb) override { return self_.GetState(port, dcb); }
  BOOL SetState(HANDLE port, const DCB* dcb) override { return self_.SetState(port, dcb); }
  BOOL SetTimeouts(HANDLE port, const COMMTIMEOUTS* t) override {
    return self_.SetTimeouts(port, t);
  }
  HANDLE CreateManualEvent() override { return self_.CreateManualEvent(); }
  void ResetSignal(HANDLE event) override { self_.ResetSignal(event); }
  void StartWrite(HANDLE port, const void* data, DWORD count, OVERLAPPED* ov) override {
    Sync();
    self_.StartWrite(port, data, count, ov);
  }
  void StartRead(HANDLE port, void* data, DWORD count, OVERLAPPED* ov) override {
    Sync();
    self_.StartRead(port, data, count, ov);
  }
  DWORD Wait(HANDLE event, DWORD timeout_ms) override {
    Sync();
    return self_.Wait(event, timeout_ms);
  }
  BOOL GetResult(HANDLE port, OVERLAPPED* ov, DWORD* transferred) override {
    return self_.GetResult(port, ov, transferred);
  }
  void CancelAndWait(HANDLE port, OVERLAPPED* ov) override { self_.CancelAndWait(port, ov); }
  BOOL PurgeQueues(HANDLE port, DWORD flags) override { return self_.PurgeQueues(port, flags); }
  BOOL CloseOne(HANDLE handle) override { return self_.CloseOne(handle); }
  void Pause(DWORD ms) override {
    Sync();
    self_.Pause(ms);
  }
  // Catching up first makes this the later of the two times, whichever side is asked. CallTest
  // reads the caller's clock for times that bound its waits on the callee.
  std::uint64_t NowMs() override {
    Sync();
    return self_.Now();
  }

 private:
  // Moves only the line that lags: with this one at 1000 and the other at 1050 it pauses 50 ms,
  // and the other way round it does nothing, as the other catches up at its own next operation.
  void Sync() {
    if (self_.Now() < other_.Now()) self_.Pause(static_cast<DWORD>(other_.Now() - self_.Now()));
  }
  CScriptedSerial& self_;
  CScriptedSerial& other_;
};

// What the network and the two modems do after the dial, ms after it.
struct Scenario {
  // An empty answer makes CallTest stop before the dial, and the verdict test reads it that way to
  // know which writes to expect.
  const char* caller_at = "\r\nOK\r\n";   // the caller's answer to AT
  std::vector<std::pair<Ms, std::string>> callee;  // lines the callee shows
  std::vector<std::pair<Ms, std::string>> caller;  // and the caller
  // Takes effect at the dial, not at the CONNECT lines, so a scenario that sets it must also let
  // the caller say CONNECT. Otherwise no +++ is sent, and the ATH would be passed on as data.
  bool connects = false;  // data passes once both said CONNECT
  bool garbles = false;   // ... changed on the way
  const char* crc_answer = "\r\n+CRC: 0\r\n\r\nOK\r\n";  // the callee's to AT+CRC?
};

std::string Framed(const std::string& line) { return "\r\n" + line + "\r\n"; }

// Plays the network between the two lines: what one side writes is either answered as a command or
// fed to the other side as data. The lines hold pointers to the peers and the peers to this
// object, so it must stay where it was built.
class Exchange {
 public:
  explicit Exchange(const Scenario& s) : s_(s) {
    caller_line.SetPeer(&caller_peer_);
    callee_line.SetPeer(&callee_peer_);
  }

  CScriptedSerial caller_line, callee_line;
  // Stays 0 when no ATD was written, which the checks take as "never dialled".
  Ms dialled_at = 0;

 private:
  struct CallerPeer : IScriptedPeer {
    Exchange* x;
    explicit CallerPeer(Exchange* e) : x(e) {}
    void OnWrite(CScriptedSerial& line, const std::string& bytes) override {
      x->FromCaller(line, bytes);
    }
  };
  struct CalleePeer : IScriptedPeer {
    Exchange* x;
    explicit CalleePeer(Exchange* e) : x(e) {}
    void OnWrite(CScriptedSerial& line, const std::string& bytes) override {
      x->FromCallee(line, bytes);
    }
  };

  // Flips one bit in the middle and keeps the length, so the reader still gets its full count and
  // only the comparison fails. Of the 27 bytes of a pattern number 13 (from 0) changes: the '2'
  // sent to the callee becomes 0x12, the 'd' sent to the caller becomes 'D'.
  static std::string Changed(std::string bytes) {
    if (!bytes.empty()) bytes[bytes.size() / 2] ^= 0x20;
    return bytes;
  }

  // Commands are compared with the whole of one write, as CallTest sends each command with its CR
  // in one piece.
  void FromCaller(CScriptedSerial& line, const std::string& bytes) {
    const Ms now = line.Now();
    if (online_) {
      // Checked before the data path, or the escape would reach the callee as data. The OK comes
      // after 1000 ms, well within the 4200 ms CallTest waits for it; from here on ATH is a
      // command again.
      if (bytes == "+++") {
        line.Feed(now + 1000, Framed("OK"));
        online_ = false;
        return;
      }
      callee_line.Feed(now + 20, s_.garbles ? Changed(bytes) : bytes);
      return;
    }
    if (bytes == "AT\r") {
      line.Feed(now + 10, s_.caller_at);
    } else if (bytes.compare(0, 3, "ATD") == 0) {
      dialled_at = now;
      // The whole scenario is laid out at once, each time counted from this write, so nothing the
      // callee does later can change what it is shown.
      for (const auto& l : s_.callee) callee_line.Feed(now + l.first, Framed(l.second));
      for (const auto& l : s_.caller) line.Feed(now + l.first, Framed(l.second));
      online_ = s_.connects;
    } else if (bytes == "ATH\r") {
      line.DropFuture();  // a dial still going ends
      line.Feed(now + 50, Framed("OK"));
      // Only a call that was up ends with NO CARRIER at the callee, 200 ms after the hang-up;
      // CallTest waits up to 5000 ms for it.
      if (s_.connects) callee_line.Feed(now + 200, Framed("NO CARRIER"));
    }
  }
  // Anything but the four known commands goes to the caller as data, whether or not the call is
  // up. That it comes at the right time is checked from the log of writes, not here.
  void FromCallee(CScriptedSerial& line, const std::string& bytes) {
    const Ms now = line.Now();
    if (bytes == "AT+CRC?\r")
      line.Feed(now + 10, s_.crc_answer);
    else if (bytes == "AT\r" || bytes == "AT+CRC=1\r" || bytes == "AT+CRC=0\r")
      line.Feed(now + 10, Framed("OK"));
    else
      caller_line.Feed(now + 20, s_.garbles ? Changed(bytes) : bytes);
  }

  Scenario s_;
  bool online_ = false;
  CallerPeer caller_peer_{this};
  CalleePeer callee_peer_{this};
};

// What one run leaves to check. The times are absolute on the shared clock, so they compare
// directly with the time of each logged write.
struct Outcome {
  CallResult result;
  std::vector<CScriptedSerial::Record> callee_writes;
  Ms over_at = 0;  // the caller's ATH, or else its result code
  Ms callee_connect_at = 0;  // absolute, from the scenario
  Ms started = 0, dialled = 0, ended = 0;
};

// Runs one scenario from opened ports to the verdict. The start is taken after both ports are
// open, so the time limit is measured on CallTest alone.
Outcome RunCall(const Scenario& s) {
  Exchange x(s);
  SharedClock caller_ops(x.caller_line, x.callee_line);
  SharedClock callee_ops(x.callee_line, x.caller_line);
  CComPort caller(2, 9600, caller_ops), callee(1, 9600, callee_ops);
  EXPECT_TRUE(caller.Open());
  EXPECT_TRUE(callee.Open());
  Outcome o;
  o.started = caller_ops.NowMs();
  o.result = CallTest(caller, callee, {"+491701234567"});
  o.ended = caller_ops.NowMs();
  o.dialled = x.dialled_at;
  o.callee_writes = x.callee_line.LogOf(Kind::kWrite);
  for (const auto& w : x.caller_line.LogOf(Kind::kWrite))
    if (w.text == "ATH\r") o.over_at = w.at;
  // No ATH is written when the caller's result code ended the dial, as with BUSY; the call is then
  // over at the caller's last line, here 2000 ms after the dial.
  if (o.over_at == 0)
    for (const auto& l : s.caller) o.over_at = std::max(o.over_at, x.dialled_at + l.first);
  for (const auto& l : s.callee)
    if (l.second.compare(0, 7, "CONNECT") == 0) o.callee_connect_at = x.dialled_at + l.first;
  return o;
}

// A ring that names a data call: it counts as a ring but leaves voice_ring false.
const char kRel[] = "+CRING: REL ASYNC";

// Each case gives the caller's answer to AT, the callee's lines, the caller's lines, then whether
// data passes and whether it is changed. Where the caller says nothing after the dial, the OK to
// the final ATH goes to hangup_answer, not to caller_result, so the verdict remains "silent", or
// "rang no answer" if the callee rang.
TEST(CallTest, EachVerdictFromWhatEachSideSays) {
  const struct {
    const char* name;
    Scenario scenario;
    Verdict verdict;
    Reason reason;
    const char* short_verdict;
  } cases[] = {
      {"answered",
       {"\r\nOK\r\n", {{1000, kRel}, {3000, kRel}, {3000, "CONNECT 9600"}},
        {{3200, "CONNECT 9600"}}, true},
       Verdict::kAnswered, Reason::kNone, "answered 9600"},
      {"no ring at all", {"\r\nOK\r\n", {}, {{8000, "NO CARRIER"}}},
       Verdict::kNotAnswered, Reason::kNoRing, "not answered: no ring"},
      {"rings, no answer",
       {"\r\nOK\r\n", {{1000, "RING"}, {3000, "RING"}, {5000, "RING"}}, {{30000, "NO CARRIER"}}},
       Verdict::kNotAnswered, Reason::kRangNoAnswer, "not answered: rang no answer"},
      {"a voice call",
       {"\r\nOK\r\n", {{1000, "+CRING: VOICE"}, {3000, "+CRING: VOICE"}},
        {{20000, "NO ANSWER"}}},
       Verdict::kNotAnswered, Reason::kVoiceCall, "not answered: voice call"},
      {"busy", {"\r\nOK\r\n", {}, {{2000, "BUSY"}}}, Verdict::kNotAnswered, Reason::kBusy,
       "not answered: busy"},
      {"the bearer",
       {"\r\nOK\r\n", {{1000, "RING"}, {1000, "CONNECT 9600"}, {1500, "NO CARRIER"}},
        {{1600, "NO CARRIER"}}},
       Verdict::kNotAnswered, Reason::kBearer, "not answered: bearer"},
      {"a pattern arrives changed",
       {"\r\nOK\r\n", {{1000, "RING"}, {1000, "CONNECT 9600"}}, {{1100, "CONNECT 9600"}},
        true, true},
       Verdict::kNotAnswered, Reason::kDataChanged, "not answered: data changed"},
      {"the caller refuses the dial", {"\r\nOK\r\n", {}, {{100, "ERROR"}}}, Verdict::kUnknown,
       Reason::kCallerFailed, "unknown"},
      {"the caller does not answer AT", {"", {}, {}}, Verdict::kUnknown, Reason::kCallerFailed,
       "unknown"},
      {"the caller never says a word", {"\r\nOK\r\n", {}, {}}, Verdict::kUnknown,
       Reason::kCallerSilent, "unknown"},
      {"rings while the caller stays silent", {"\r\nOK\r\n", {{1000, "RING"}}, {}},
       Verdict::kNotAnswered, Reason::kRangNoAnswer, "not answered: rang no answer"},
  };
  for (const auto& c : cases) {
    const Outcome o = RunCall(c.scenario);
    EXPECT_EQ(o.result.verdict, c.verdict) << c.name;
    EXPECT_EQ(o.result.reason, c.reason) << c.name;
    EXPECT_EQ(ShortVerdict(o.result), c.short_verdict) << c.name;
    // Nothing reaches the callee from the dial until it has answered by
    // itself; after that only the pattern, as data, until the hang-up.
    std::string before, during, after;
    for (const auto& w : o.callee_writes) {
      // Sorts the writes into three spans: before the dial, during the call, after its end. A
      // write at the very moment of the end still counts as during.
      if (w.at < o.dialled) {
        before += w.text;
        continue;
      }
      if (o.dialled == 0 || w.at > o.over_at) {
        after += w.text;
        continue;
      }
      EXPECT_GE(w.at, o.callee_connect_at) << c.name << ": " << w.text;
      // Zero means the scenario has no CONNECT for the callee; without this check the comparison
      // above would pass for any write.
      EXPECT_NE(o.callee_connect_at, 0u) << c.name << ": " << w.text;
      during += w.text;
    }
    const bool dialled = c.scenario.caller_at[0] != '\0';
    const bool connected = c.scenario.connects;
    EXPECT_EQ(before, dialled ? "AT+CRC?\rAT+CRC=1\r" : "") << c.name;
    EXPECT_EQ(during, connected ? o.result.to_caller_sent : "") << c.name;
    // The AT that proves the callee is back at commands follows only a call that connected;
    // AT+CRC=0 follows each dial here, since the default answer +CRC: 0 had AT+CRC=1 sent.
    EXPECT_EQ(after, connected ? "AT\rAT+CRC=0\r" : dialled ? "AT+CRC=0\r" : "") << c.name;
    // Every wait within the limit, whatever the devices did.
    EXPECT_LE(o.ended - o.started, kSetupLimitMs + kCallLimitMs) << c.name;
  }
}

TEST(CallTest, AnsweredCallRecordsBothSidesAndTheTimes) {
  Scenario s{"\r\nOK\r\n", {{1000, kRel}, {3000, kRel}, {3000, "CONNECT 9600"}},
             {{3200, "CONNECT 9600"}}, true};
  const Outcome o = RunCall(s);
  const CallResult& r = o.result;
  EXPECT_EQ(r.dial, "ATD+491701234567");
  EXPECT_EQ(r.rings, 2u);
  EXPECT_FALSE(r.voice_ring);
  EXPECT_EQ(r.connect_rate, 9600u);
  // The time is taken when the line is read, not when it was sent at 3000, and the sides are
  // listened to in turns of 50 ms, hence a range.
  EXPECT_GE(r.connect_after_ms, 3000u);
  EXPECT_LT(r.connect_after_ms, 3300u);
  EXPECT_EQ(r.caller_result, "CONNECT 9600");
  EXPECT_EQ(r.to_callee_got, r.to_callee_sent);
  EXPECT_EQ(r.to_caller_got, r.to_caller_sent);
  EXPECT_EQ(r.escape_answer, "OK");
  EXPECT_EQ(r.hangup_answer, "OK");
  EXPECT_TRUE(r.callee_no_carrier);
  EXPECT_TRUE(r.callee_answers_at);
  // The answers to AT+CRC? and to the later AT are kept in lists of their own, and the pattern is
  // read as bytes, so none of them appears among the call's lines.
  EXPECT_EQ(r.callee_lines,
            (std::vector<std::string>{kRel, kRel, "CONNECT 9600", "NO CARRIER"}));
  const std::vector<std::string> lines = FormatCall(r);
  ASSERT_FALSE(lines.empty());
  // Compared only up to "3.", as the tenths depend on whose turn it was.
  EXPECT_EQ(lines.back().rfind("call: answered (CONNECT 9600 after 3.", 0), 0u) << lines.back();
}

// A modem that already shows the call's kind, or does not know AT+CRC, is
// left as it is.
TEST(CallTest, RingFormatIsOnlyChangedWhereItWasOff) {
  // Already on, refused, and no answer at all: none of them may lead to AT+CRC=1, nor to AT+CRC=0
  // at the end. The call itself must still be answered.
  for (const char* crc : {"\r\n+CRC: 1\r\n\r\nOK\r\n", "\r\nERROR\r\n", ""}) {
    Scenario s{"\r\nOK\r\n", {{1000, "RING"}, {1000, "CONNECT 9600"}}, {{1100, "CONNECT 9600"}},
               true};
    s.crc_answer = crc;
    const Outcome o = RunCall(s);
    EXPECT_EQ(o.result.verdict, Verdict::kAnswered) << crc;
    EXPECT_FALSE(o.result.ring_format_set) << crc;
    std::string written;
    for (const auto& w : o.callee_writes) written += w.text;
    EXPECT_EQ(written, "AT+CRC?\r" + o.result.to_caller_sent + "AT\r") << crc;
  }
}

// The CONNECT is due at 65000 ms, 5000 after the limit, so the caller is given up first and the
// late line plays no part in the verdict.
TEST(CallTest, ACallerThatNeverConnectsIsGivenUpAtTheLimit) {
  Scenario s{"\r\nOK\r\n", {}, {{kConnectLimitMs + 5000, "CONNECT 9600"}}};
  const Outcome o = RunCall(s);
  EXPECT_EQ(o.result.verdict, Verdict::kUnknown);
  EXPECT_GE(o.ended - o.dialled, kConnectLimitMs);
  // Leaves room for the full wait for ATH and a second more: 64000 ms from the dial.
  EXPECT_LT(o.ended - o.dialled, kConnectLimitMs + kCommandWaitMs + 1000);
  EXPECT_EQ(o.result.hangup_answer, "OK") << "the dial is ended with ATH";
  EXPECT_EQ(FormatCall(o.result).back(),
            "call: unknown (the caller gave no result within 60 s)");
}

}  // namespace
