/*
 * Turns the stored profile and the SIM card's settings into key=value text and back. Both sets
 * share one file, so the text of FormatProfile can be followed by that of FormatCard, and each
 * parser is given the whole of it. ParseProfile skips the card's keys by their sim_ prefix, and
 * ParseCard skips the lines without it. Both parsers fill a local copy and hand it over only once
 * the last line has passed.
 */
#include "profile_file.h"

#include "decimal.h"

#include <cstdlib>
#include <sstream>

namespace velmo::sim {

// A key written here needs a branch in ParseProfile too, or the next load stops at it as unknown.
std::string FormatProfile(const ModemProfile& p) {
  std::ostringstream out;
  out << "# stored profile of the simulated modem\n"
      << "rate=" << p.rate << "\n"
      << "echo=" << (p.echo ? 1 : 0) << "\n"
      << "verbose=" << (p.verbose ? 1 : 0) << "\n"
      << "s0=" << p.s0 << "\n"
      << "amp_d=" << p.amp_d << "\n"
      << "amp_s=" << p.amp_s << "\n"
      << "cbst=" << p.cbst << "\n"
      << "csns=" << p.csns << "\n"
      << "ifc=" << p.ifc << "\n"
      << "icf=" << p.icf << "\n";
  return out.str();
}

bool ParseProfile(const std::string& text, ModemProfile* profile,
                  std::string* error) {
  // Starts from the defaults, not from what *profile held. When a key is repeated, the last line
  // wins.
  ModemProfile p;
  std::istringstream in(text);
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    const std::string where = "line " + std::to_string(number) + ": ";
    const std::size_t eq = line.find('=');
    if (eq == std::string::npos) {
      *error = where + "expected key=value, got \"" + line + "\"";
      return false;
    }
    // Nothing is trimmed: "rate = 9600" gives the key "rate " with its space, which is refused as
    // unknown.
    const std::string key = line.substr(0, eq);
    const std::string value = line.substr(eq + 1);
    unsigned long n = 0;
    bool ok = true;
    if (key == "rate") {
      // The autobaud value passes on its own; another number must be a supported rate.
      ok = ParseDecimal(value, 115200, &n) &&
           (n == kAutobaud || IsSupportedRate(static_cast<Rate>(n)));
      p.rate = static_cast<Rate>(n);
    } else if (key == "echo" || key == "verbose") {
      ok = ParseDecimal(value, 1, &n);
      (key == "echo" ? p.echo : p.verbose) = n == 1;
    } else if (key == "s0") {
      ok = ParseDecimal(value, 255, &n);
      p.s0 = static_cast<unsigned>(n);
    } else if (key == "amp_d") {
      ok = ParseDecimal(value, 2, &n);
      p.amp_d = static_cast<unsigned>(n);
    } else if (key == "amp_s") {
      ok = ParseDecimal(value, 1, &n);
      p.amp_s = static_cast<unsigned>(n);
    } else if (key == "cbst" || key == "csns" || key == "ifc" || key == "icf") {
      // Digits and commas, as the modem's own command takes them.
      ok = !value.empty() && value.size() <= 16 &&
           value.find_first_not_of("0123456789,") == std::string::npos;
      (key == "cbst" ? p.cbst : key == "csns" ? p.csns : key == "ifc" ? p.ifc : p.icf) = value;
    } else if (key.rfind("sim_", 0) == 0) {
      // Passes over the check of ok as well; a misspelt sim_ key is refused by ParseCard, not
      // here.
      continue;  // the card's (ParseCard)
    } else {
      *error = where + "unknown key \"" + key + "\"";
      return false;
    }
    if (!ok) {
      *error = where + "bad value \"" + value + "\" for " + key;
      return false;
    }
  }
  *profile = p;
  return true;
}

std::string FormatCard(const SimCard& card) {
  std::ostringstream out;
  out << "# the SIM card\n"
      << "sim_pin_request=" << (card.pin_request ? 1 : 0) << "\n"
      << "sim_attempts=" << card.attempts << "\n";
  return out.str();
}

bool ParseCard(const std::string& text, SimCard* card, bool* given, std::string* error) {
  // Starts from the caller's card, so a key the text lacks keeps its value there, unlike in
  // ParseProfile.
  SimCard c = *card;
  *given = false;
  std::istringstream in(text);
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::size_t eq = line.find('=');
    if (line.rfind("sim_", 0) != 0 || eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq);
    const std::string value = line.substr(eq + 1);
    unsigned long n = 0;
    bool ok = false;
    if (key == "sim_pin_request") {
      ok = ParseDecimal(value, 1, &n);
      c.pin_request = n == 1;
    } else if (key == "sim_attempts") {
      ok = ParseDecimal(value, 10, &n);
      c.attempts = static_cast<unsigned>(n);
    } else {
      *error = "line " + std::to_string(number) + ": unknown key \"" + key + "\"";
      return false;
    }
    if (!ok) {
      *error = "line " + std::to_string(number) + ": bad value \"" + value + "\" for " + key;
      return false;
    }
    *given = true;
  }
  *card = c;
  return true;
}

}  // namespace velmo::sim
