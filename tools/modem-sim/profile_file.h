// The stored profile as a small text file: one key=value per line, blank
// lines and lines starting with '#' ignored, keys missing from the file
// taking their factory values:
//   rate=9600  echo=1  verbose=1  s0=0  amp_d=2  amp_s=0
//   cbst=7,0,1  csns=0  ifc=2,2  icf=3,3
// (rate=0: the modem detects the rate.) The SIM card's keys share the
// file, as a card keeps them across power cuts:
//   sim_pin_request=1  sim_attempts=3
#pragma once

#include <string>

#include "modem_model.h"

namespace velmo::sim {

std::string FormatProfile(const ModemProfile& profile);

// Fills *profile from the text. On a bad line returns false and says in
// *error which line and why; *profile is then unchanged.
bool ParseProfile(const std::string& text, ModemProfile* profile,
                  std::string* error);

// The card's keys, for the same file; other keys are left to ParseProfile.
std::string FormatCard(const SimCard& card);
// Fills the card's request and attempts from the text (when given there);
// false on a bad card key's value, with the line in *error.
bool ParseCard(const std::string& text, SimCard* card, bool* given, std::string* error);

}  // namespace velmo::sim
