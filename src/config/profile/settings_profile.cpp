/*
 * Builds the named modem settings and checks the texts that a profile file supplies. The four
 * builders differ only in the command they pass to Named. The fault functions share one
 * convention: an empty string means the text is accepted, and anything else is a phrase that the
 * caller puts after the name of the key.
 */
#include "config/profile/settings_profile.h"

#include <cctype>

namespace velmo::config::profile {

namespace {

// One name and value give every form the other code needs: "+CBST" with "71,0,1" becomes
// "AT+CBST=71,0,1", "AT+CBST?" and "+CBST: 71,0,1". Setting profile_key makes MakePlan compare the
// bare value instead of the whole line.
AddedSetting Named(const char* name, const char* command, const std::string& value) {
  AddedSetting s;
  s.name = name;
  s.set = std::string("AT") + command + "=" + value;
  s.query = std::string("AT") + command + "?";
  s.expect = std::string(command) + ": " + value;
  s.wanted = value;
  s.profile_key = command;
  return s;
}

}  // namespace

AddedSetting Bearer(const std::string& value) { return Named("bearer", "+CBST", value); }
AddedSetting SingleNumbering(long value) {
  return Named("single_numbering", "+CSNS", std::to_string(value));
}
AddedSetting FlowControl(const std::string& value) { return Named("flow_control", "+IFC", value); }
AddedSetting Framing(const std::string& value) { return Named("framing", "+ICF", value); }

std::string WithoutSpaces(const std::string& text) {
  std::string out;
  for (char c : text)
    if (c != ' ' && c != '\t') out += c;
  return out;
}

bool AnswerShows(const std::string& line, const std::string& expect) {
  // Without the first test, an empty expectation would be met by any blank line. Case still
  // counts.
  return !expect.empty() && WithoutSpaces(line) == WithoutSpaces(expect);
}

namespace {

std::string ControlFault(const std::string& text) {
  for (char c : text) {
    // As a signed char, a byte above 0x7f would be negative and fall under 0x20, so it would be
    // refused as a control character.
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) return "holds a control character";
  }
  return {};
}

}  // namespace

std::string CommandFault(const std::string& command) {
  // The length is tested first, so that both characters exist when they are read.
  if (command.size() < 2 || std::toupper(static_cast<unsigned char>(command[0])) != 'A' ||
      std::toupper(static_cast<unsigned char>(command[1])) != 'T')
    return "does not start with AT";
  std::string fault = ControlFault(command);
  if (!fault.empty()) return fault;
  if (command.size() > kMaxCommandChars)
    return "is longer than a modem's command line (" + std::to_string(kMaxCommandChars) +
           " characters)";
  return {};
}

std::string AnswerFault(const std::string& answer) {
  // Spaces and tabs alone count as empty, because AnswerShows ignores them and nothing would be
  // left to compare.
  if (WithoutSpaces(answer).empty()) return "is empty";
  std::string fault = ControlFault(answer);
  if (!fault.empty()) return fault;
  if (answer.size() > kMaxCommandChars)
    return "is longer than an answer line (" + std::to_string(kMaxCommandChars) + " characters)";
  return {};
}

std::string FieldsFault(const std::string& value, const std::vector<FieldRange>& ranges) {
  // Starts with one field, so a text without commas has one and a trailing comma leaves an empty
  // last field, refused below.
  std::vector<std::string> fields(1);
  for (char c : value) {
    if (c == ',')
      fields.emplace_back();
    else
      fields.back() += c;
  }
  if (fields.size() != ranges.size())
    return "takes " + std::to_string(ranges.size()) + " numbers separated by commas";
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const std::string& f = fields[i];
    // Six digits keep n at 999999 or less, which fits a long of any size.
    if (f.empty() || f.size() > 6) return "takes " + std::to_string(ranges.size()) +
                                          " numbers separated by commas";
    long n = 0;
    for (char c : f) {
      // Spaces and signs are refused here too, so "71, 0,1" does not pass.
      if (!std::isdigit(static_cast<unsigned char>(c)))
        return "takes " + std::to_string(ranges.size()) + " numbers separated by commas";
      n = n * 10 + (c - '0');
    }
    if (n < ranges[i].low || n > ranges[i].high)
      return "field " + std::to_string(i + 1) + " is out of range (" +
             std::to_string(ranges[i].low) + " to " + std::to_string(ranges[i].high) + ")";
  }
  return {};
}

}  // namespace velmo::config::profile
