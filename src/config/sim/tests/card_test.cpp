// The card made ready against the simulated modem on the virtual clock:
// each card state, the attempts left, a refused PIN never sent again, the
// request switched off and read back.
#include "config/sim/card.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scripted_modem.h"
#include "serial/com_port.h"

namespace {

using namespace velmo::config::sim;
using velmo::sim::ModemFaults;
using velmo::sim::ModemProfile;
using velmo::sim::ModemStatus;
using Sim = ModemStatus::Sim;
using Form = ModemStatus::AttemptsForm;

// Both PINs have four digits, the length OnePin passes to Set. The simulated card takes kRight.
const char kRight[] = "7391";
const char kWrong[] = "4820";

PinSource OnePin(const char* digits) {
  Pin pin;
  EXPECT_TRUE(pin.Set(digits, 4));
  return PinSource::One(std::move(pin));
}

struct Bench {
  explicit Bench(const ModemStatus& status, const ModemFaults& faults = {})
      : modem(line, ModemProfile{}, faults, status), port(1, 9600, line) {
    // A constructor cannot use ASSERT_TRUE, which returns from the function on failure, so a port
    // that does not open is reported and the test goes on.
    EXPECT_TRUE(port.Open());
  }
  // Commands sent that carry a PIN.
  int PinCommands() {
    // Counts the PIN entry and the two forms of AT+CLCK that switch the request off or on. The
    // query AT+CLCK="SC",2 carries no PIN and is left out.
    int n = 0;
    for (const std::string& c : modem.Model().Commands())
      if (c.rfind("AT+CPIN=", 0) == 0 || c.rfind("AT+CLCK=\"SC\",0", 0) == 0 ||
          c.rfind("AT+CLCK=\"SC\",1", 0) == 0)
        ++n;
    return n;
  }
  CardResult Ready(const PinSource& pins, CardBook& book, bool disable = false) {
    // The wish holds pointers, so pins and book must outlive the call; a temporary such as
    // OnePin(kRight) lives to the end of the caller's full expression.
    CardWish wish;
    wish.pins = &pins;
    wish.book = &book;
    wish.disable_pin = disable;
    wish.fallback_key = "port 1";
    return MakeCardReady(port, wish);
  }
  // Members are built in this order, and both modem and port are given line, so it has to come
  // first.
  CScriptedSerial line;
  velmo::sim::CScriptedModem modem;
  CComPort port;
};

// The ICCID keeps its default, 89490200001122334455, which the expected messages name.
ModemStatus Card(Sim sim, unsigned attempts = 3, Form form = Form::kCpinr) {
  ModemStatus s;
  s.sim = sim;
  s.pin = kRight;
  s.pin_attempts = attempts;
  s.attempts_form = form;
  return s;
}

// Nothing the step says holds a PIN.
void ExpectNoPin(const CardResult& r) {
  // Both PINs are looked for, whichever one the test used.
  for (const char* digits : {kRight, kWrong}) {
    EXPECT_EQ(r.message.find(digits), std::string::npos) << r.message;
    for (const std::string& line : r.lines) EXPECT_EQ(line.find(digits), std::string::npos);
  }
}

TEST(CardStep, EachStateAndTheAttemptsLeft) {
  // attempts_left is the count from before the PIN went out when it was accepted (2 stays 2), but
  // the count after a refusal (3 becomes 2). It is -1 where no count was read. With one attempt
  // left the right PIN is held back too, as a wrong one would block the card.
  const struct {
    const char* name;
    ModemStatus status;
    const char* pin;
    bool ready;
    int pin_commands;
    int attempts_left;
    const char* state_after;
    const char* said;  // in the message, or else in the lines
  } cases[] = {
      {"ready", Card(Sim::kReady), kRight, true, 0, -1, "READY", ""},
      {"pin, two left: sent once", Card(Sim::kPin, 2), kRight, true, 1, 2, "READY",
       "PIN entered on the SIM card 89490200001122334455 (2 attempts left before)"},
      {"pin, one left: nothing sent", Card(Sim::kPin, 1), kRight, false, 0, 1, "SIM PIN",
       "has 1 PIN attempt left: nothing sent"},
      {"pin, count unreadable: said", Card(Sim::kPin, 3, Form::kNone), kRight, true, 1, -1,
       "READY", "(the attempts left could not be read before)"},
      {"pin, Quectel's count", Card(Sim::kPin, 3, Form::kQpinc), kRight, true, 1, 3, "READY",
       "3 attempts left before"},
      {"pin, Huawei's count", Card(Sim::kPin, 3, Form::kHuawei), kRight, true, 1, 3, "READY",
       "3 attempts left before"},
      {"pin refused", Card(Sim::kPin, 3), kWrong, false, 1, 2, "SIM PIN",
       "the PIN was refused by the SIM card 89490200001122334455 (2 attempts left)"},
      {"puk", Card(Sim::kPuk), kRight, false, 0, -1, "SIM PUK", "wants its PUK"},
      {"absent", Card(Sim::kAbsent), kRight, false, 0, -1, "NOT INSERTED", "no SIM card"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bench b(c.status);
    CardBook book;
    const PinSource pins = OnePin(c.pin);
    const CardResult r = b.Ready(pins, book);
    EXPECT_EQ(r.ready, c.ready) << r.message;
    EXPECT_EQ(b.PinCommands(), c.pin_commands);
    EXPECT_EQ(r.attempts_left, c.attempts_left);
    EXPECT_EQ(r.state_after, c.state_after);
    EXPECT_EQ(r.pin_entered, c.ready && c.pin_commands == 1);
    // The expected words may stand in the message or in a line, so both are searched as one text.
    // An empty expectation matches anything.
    std::string all = r.message;
    for (const std::string& line : r.lines) all += "\n" + line;
    EXPECT_NE(all.find(c.said), std::string::npos) << all;
    ExpectNoPin(r);
    // The card is never blocked by the step.
    EXPECT_NE(b.modem.Model().Card().sim == Sim::kPuk, c.status.sim != Sim::kPuk);
  }
}

TEST(CardStep, RefusedPinIsNeverSentAgainWhateverThePortDoes) {
  // One book serves all the benches below while each bench has a new modem, so the refusal can be
  // remembered nowhere but in the book.
  CardBook book;
  const PinSource wrong = OnePin(kWrong);
  Bench first(Card(Sim::kPin, 3));
  EXPECT_FALSE(first.Ready(wrong, book).ready);
  EXPECT_EQ(first.PinCommands(), 1);
  // The same card again (the port came back, the watch saw it anew): its
  // ICCID is in the book, nothing goes out.
  for (int again = 0; again < 3; ++again) {
    // Two attempts are enough for a PIN to be sent, as the table above shows, so it is the book
    // and not the count that holds it back here.
    Bench b(Card(Sim::kPin, 2));
    const CardResult r = b.Ready(wrong, book);
    EXPECT_FALSE(r.ready);
    EXPECT_EQ(b.PinCommands(), 0);
    EXPECT_NE(r.message.find("not accepted: it is not sent again"), std::string::npos);
  }
  // Still 1 after three more rounds: a PIN held back does not count as a try.
  EXPECT_EQ(book.Tries("89490200001122334455"), 1);
  // Another card in the same book is tried as usual.
  ModemStatus other = Card(Sim::kPin, 3);
  other.iccid = "89490200009988776655";
  Bench b(other);
  EXPECT_TRUE(b.Ready(OnePin(kRight), book).ready);
}

TEST(CardStep, RequestSwitchedOffConfirmedOrNot) {
  // The PIN goes out twice when the card asks for it, once to enter it and once to switch the
  // request off; once when the card is ready with the request on; and not at all when it is off
  // already.
  const struct {
    const char* name;
    ModemStatus status;
    ModemFaults faults;
    bool ready;
    int pin_commands;
    PinRequest request;
  } cases[] = {
      {"asked for its PIN", Card(Sim::kPin), {}, true, 2, PinRequest::kOff},
      {"ready, request on", [] {
         ModemStatus s = Card(Sim::kReady);
         s.pin_request = 1;
         return s;
       }(), {}, true, 1, PinRequest::kOff},
      {"request off already", Card(Sim::kReady), {}, true, 0, PinRequest::kOff},
      {"read-back unanswered", Card(Sim::kPin),
       [] {
         ModemFaults f;
         // The fault names the query form, so both commands with the PIN still go out and only the
         // read-back fails. Without that confirmation the card does not count as ready.
         f.error_at = {"AT+CLCK=\"SC\",2"};
         return f;
       }(),
       false, 2, PinRequest::kUnknown},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bench b(c.status, c.faults);
    CardBook book;
    const CardResult r = b.Ready(OnePin(kRight), book, true);
    EXPECT_EQ(r.ready, c.ready) << r.message;
    EXPECT_EQ(b.PinCommands(), c.pin_commands);
    EXPECT_EQ(r.pin_request, c.request);
    ExpectNoPin(r);
    // Where the step reports success, the simulated card itself must agree, not just the answer
    // that was read.
    if (c.ready) {
      EXPECT_FALSE(b.modem.Model().Card().pin_request);
    }
  }
}

TEST(CardStep, BatchWithoutThisCardSendsNothing) {
  PinSource batch;
  std::string error;
  // The PIN beside the other card's ICCID is the one this card would accept, so picking it by
  // mistake would show as a ready card.
  const std::string text = "89490200009988776655 7391\n";
  ASSERT_TRUE(PinSource::Parse(text.data(), text.size(), &batch, &error));
  Bench b(Card(Sim::kPin));
  CardBook book;
  const CardResult r = b.Ready(batch, book);
  EXPECT_FALSE(r.ready);
  EXPECT_EQ(b.PinCommands(), 0);
  EXPECT_EQ(r.iccid, "89490200001122334455");
  EXPECT_NE(r.message.find("no PIN for the SIM card 89490200001122334455"), std::string::npos);
}

}  // namespace
