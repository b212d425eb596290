// Where the PINs come from: one PIN for every card, or a batch of cards,
// each PIN beside its card's ICCID. Read from the text of a PIN file (the
// file itself is opened by the front end, which checks who may read it).
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "config/sim/pin.h"

namespace velmo::config::sim {

class PinSource {
 public:
  // The text of a PIN file: a line with one PIN, or lines of "ICCID PIN";
  // blank lines are skipped, and from a '#' that begins a word on, a line
  // is a comment. A line
  // that is neither, a second single PIN, a single PIN among ICCID lines
  // or an ICCID given twice is an error: "line N: what is wrong" in *error,
  // which never holds the line's text (it may be a PIN). The text is not
  // kept.
  static bool Parse(const char* text, std::size_t length, PinSource* out, std::string* error);
  // One PIN for every card (--ask-pin).
  static PinSource One(Pin pin);

  PinSource() = default;
  PinSource(PinSource&&) = default;
  PinSource& operator=(PinSource&&) = default;

  bool Empty() const { return !single_ && cards_.empty(); }
  // A batch: each card's PIN is picked by its ICCID.
  bool ByCard() const { return !cards_.empty(); }
  std::size_t Cards() const { return cards_.size(); }
  // The PIN for the card with this ICCID (ignored for a single PIN); null
  // when there is none for it.
  const Pin* For(const std::string& iccid) const;

 private:
  struct Card {
    std::string iccid;
    Pin pin;
  };
  std::unique_ptr<Pin> single_;
  std::vector<Card> cards_;
};

// An ICCID as written on a card's sheet: 18 to 20 digits (the last may be
// the letter F padding of some modems' answers, which is dropped).
bool NormalIccid(const std::string& text, std::string* out);

}  // namespace velmo::config::sim
