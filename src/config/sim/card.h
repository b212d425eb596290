// The SIM card made ready before a run: its state read, its PIN entered
// when it asks for one, and its PIN request switched off when asked, so that
// the modem registers by itself after a power cut. Also what a check reads
// of the card and of the network, read-only.
//
// A card is never blocked: before a PIN is sent the attempts left are read
// where the modem tells them, and none is sent with one attempt left; a PIN
// is tried on a card at most once while its book lives (a whole --all or
// --watch), and a refused one never again; the PUK is never asked for or
// sent. A command that carries the PIN is built in a buffer that is wiped
// after it is sent, is never handed to the progress (whose lines are shown),
// and is sent once with echo off so that the modem does not repeat it.
#pragma once

#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "config/check/answer_readers.h"
#include "config/check/modem_check.h"
#include "config/config_ui.h"
#include "config/sim/card_readers.h"
#include "config/sim/pin_book.h"
#include "serial/com_port.h"

namespace velmo::config::sim {

// The cards a PIN was tried on, by ICCID (or, for a card whose ICCID could
// not be read, by what else names it): shared by every turn of a run, so
// one card's PIN is tried once whatever the port does. Thread-safe.
class CardBook {
 public:
  // false when a PIN was tried on this card before and not accepted (or
  // its answer never came): it is not tried again.
  bool MayTry(const std::string& card) const;
  // Before the PIN goes out: not accepted until Accepted says so.
  void Trying(const std::string& card);
  void Accepted(const std::string& card);
  // How many PINs were tried on the card (for the tests and the lines).
  int Tries(const std::string& card) const;

 private:
  mutable std::mutex mutex_;
  std::multiset<std::string> tried_;
  std::set<std::string> accepted_;
};

// As AT+CPIN? says it, for the report: "READY", "SIM PIN", "SIM PUK",
// "NOT INSERTED", "SIM FAILURE", the other lock's code; empty when unread.
std::string StateText(const check::SimReading& reading);

struct CardResult {
  std::string state_before;  // StateText; empty when unread
  std::string state_after;
  bool pin_entered = false;  // a PIN was accepted by the card in this turn
  PinRequest pin_request = PinRequest::kUnknown;  // as read last
  int attempts_left = -1;    // as read last; -1 when unread
  std::string iccid;
  // The card is ready for the run (READY, and with disable_pin its request
  // confirmed off); false: the turn ends, and message says why.
  bool ready = false;
  std::string message;
  // What the user is told besides, a line each, the PIN never in them.
  std::vector<std::string> lines;
};

struct CardWish {
  const PinSource* pins = nullptr;  // never null when MakeCardReady runs
  bool disable_pin = false;          // switch the PIN request off, read back
  CardBook* book = nullptr;          // never null
  std::string fallback_key;          // names the card when its ICCID is unread
};

// On a modem that answered AT: at most 30 s for a card that takes its time
// to come ready after its PIN (the modem reads its phone book first).
inline constexpr DWORD kReadyWaitMs = 30000;
CardResult MakeCardReady(CComPort& port, const CardWish& wish,
                         IConfigProgress* progress = nullptr);

// What the check reads besides its own queries.
struct CardReading {
  PinRequest pin_request = PinRequest::kUnknown;
  std::string iccid;
  std::string imsi;
  NumberReading number;
  OperatorReading network;
  std::string cbst;  // AT+CBST? as it stands ("71,0,1"); empty unread
  std::string csns;  // AT+CSNS?
};
CardReading ReadCard(CComPort& port, IConfigProgress* progress = nullptr);
// The check's lines for it.
std::vector<std::string> FormatCard(const CardReading& card);

// A ready verdict made not ready when the card's PIN request is on: the
// modem answers now, but after a power cut it waits for the PIN and never
// registers. Other verdicts already say what stands in the way.
void WeighPinRequest(const CardReading& card, check::CheckResult* check);
// The check's lines with the card's among them, before the verdict's.
std::vector<std::string> FormatCheckWithCard(const check::CheckResult& check,
                                             const CardReading& card);

// The ICCID, by each form in turn until one answers with it; empty.
std::string QueryIccid(CComPort& port, IConfigProgress* progress);

}  // namespace velmo::config::sim
