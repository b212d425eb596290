/*
 * Reads a TOML settings file into a SettingsProfile, or explains at which line and column it
 * fails. LoadProfile reads the bytes up to a size limit and passes them to ParseProfile, which
 * lets toml++ build the table and FromTable check it key by key. Faults go through Refuse, which
 * records the place and returns false, so the first one ends the work. The caller's profile is
 * written only after the last check has passed.
 */
#include "config/profile/profile_file.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include <toml++/toml.h>

#include "config/modem_config.h"
#include "serial/safe_file.h"

namespace velmo::config::profile {

namespace {

// Always returns false, so a caller can record the fault and leave in one statement.
bool Refuse(const toml::source_region& where, const std::string& why, ProfileFault* fault) {
  fault->line = static_cast<int>(where.begin.line);
  fault->column = static_cast<int>(where.begin.column);
  fault->why = why;
  return false;
}

// A string value that is a list of numbers in the given ranges.
bool FieldsValue(const toml::node& node, const std::string& key,
                 const std::vector<FieldRange>& ranges, std::string* value,
                 ProfileFault* fault) {
  const auto* text = node.as_string();
  if (!text) return Refuse(node.source(), key + " must be a string such as \"" +
                                              (key == "bearer" ? "71,0,1" : "3,0") + "\"",
                           fault);
  // FieldsFault returns an empty string for a good value, and otherwise the words that follow the
  // key's name: "bearer" with "71,0,9" reads "bearer field 3 is out of range (0 to 3)".
  const std::string why = FieldsFault(text->get(), ranges);
  if (!why.empty()) return Refuse(node.source(), key + " " + why, fault);
  *value = text->get();
  return true;
}

// A missing key has no node of its own, so the fault is placed at the table, given in where. The
// text is stored in value before it is checked; on false the caller must not use it.
bool ExtraString(const toml::table& table, const char* key, const toml::source_region& where,
                 std::string* value, ProfileFault* fault) {
  const toml::node* node = table.get(key);
  if (!node) return Refuse(where, std::string("extra needs ") + key, fault);
  const auto* text = node->as_string();
  if (!text) return Refuse(node->source(), std::string("extra's ") + key + " must be a string",
                           fault);
  *value = text->get();
  const std::string why =
      std::strcmp(key, "expect") == 0 ? AnswerFault(*value) : CommandFault(*value);
  if (!why.empty()) return Refuse(node->source(), std::string("extra's ") + key + " " + why, fault);
  return true;
}

bool Extras(const toml::node& node, std::vector<AddedSetting>* out, ProfileFault* fault) {
  const auto* array = node.as_array();
  // This check also makes the as_table() dereference in the loop valid, since it would be null for
  // an element of another type.
  if (!array || !array->is_array_of_tables())
    return Refuse(node.source(), "extra must be tables ([[extra]])", fault);
  for (const toml::node& element : *array) {
    const toml::table& table = *element.as_table();
    // Unknown keys are looked for before the required ones, so a misspelt "querry" is named itself
    // instead of being reported as a missing query.
    for (const auto& [key, value] : table) {
      const std::string_view name = key.str();
      if (name != "set" && name != "query" && name != "expect")
        return Refuse(key.source(), "unknown key \"" + std::string(name) +
                                        "\" in extra (set, query, expect)",
                      fault);
    }
    AddedSetting s;
    // Numbered from the settings already collected, so the first table is "extra 1".
    s.name = "extra " + std::to_string(out->size() + 1);
    if (!ExtraString(table, "set", table.source(), &s.set, fault) ||
        !ExtraString(table, "query", table.source(), &s.query, fault) ||
        !ExtraString(table, "expect", table.source(), &s.expect, fault))
      return false;
    // With no profile key, the plan compares whole answer lines, so wanted has to be the same text
    // as expect.
    s.wanted = s.expect;
    out->push_back(std::move(s));
  }
  return true;
}

// A toml++ table iterates in key order, not in the order of the file. The values are therefore
// gathered in locals first and added afterwards in a fixed order: bearer, single_numbering,
// flow_control, framing, then the extras as listed.
bool FromTable(const toml::table& root, SettingsProfile* out, ProfileFault* fault) {
  SettingsProfile p;
  std::string bearer, flow, framing;
  // Zero is a valid setting, so -1 marks the key as absent.
  long numbering = -1;
  std::vector<AddedSetting> extras;
  for (const auto& [key, node] : root) {
    const std::string name(key.str());
    if (name == "rate") {
      const auto* n = node.as_integer();
      long rate = n ? static_cast<long>(n->get()) : -1;
      bool listed = false;
      for (DWORD r : kTargetRates) listed = listed || static_cast<long>(r) == rate;
      if (!n || !listed) return Refuse(node.source(), "rate must be 2400, 4800 or 9600", fault);
      p.rate = static_cast<DWORD>(rate);
    } else if (name == "bearer") {
      if (!FieldsValue(node, name, {{0, 134}, {0, 7}, {0, 3}}, &bearer, fault)) return false;
    } else if (name == "single_numbering") {
      const auto* n = node.as_integer();
      // The range is checked on the 64-bit value, before the cast to long could narrow it.
      if (!n || n->get() < 0 || n->get() > 7)
        return Refuse(node.source(), "single_numbering must be a number from 0 to 7", fault);
      numbering = static_cast<long>(n->get());
    } else if (name == "flow_control") {
      if (!FieldsValue(node, name, {{0, 3}, {0, 3}}, &flow, fault)) return false;
    } else if (name == "framing") {
      if (!FieldsValue(node, name, {{1, 6}, {0, 3}}, &framing, fault)) return false;
    } else if (name == "extra") {
      if (!Extras(node, &extras, fault)) return false;
    } else {
      return Refuse(key.source(),
                    "unknown key \"" + name +
                        "\" (rate, bearer, single_numbering, flow_control, framing, extra)",
                    fault);
    }
  }
  // Empty can only mean that the key was absent: an empty string in the file has one field where
  // more are required, and FieldsValue refuses it.
  if (!bearer.empty()) p.settings.push_back(Bearer(bearer));
  if (numbering >= 0) p.settings.push_back(SingleNumbering(numbering));
  if (!flow.empty()) p.settings.push_back(FlowControl(flow));
  if (!framing.empty()) p.settings.push_back(Framing(framing));
  for (AddedSetting& s : extras) p.settings.push_back(std::move(s));
  *out = std::move(p);
  return true;
}

}  // namespace

// A syntax error is thrown by toml++ and turned into a fault here, so both kinds of failure reach
// the caller the same way. On false, out is unchanged.
bool ParseProfile(const std::string& text, SettingsProfile* out, ProfileFault* fault) {
  toml::table root;
  try {
    root = toml::parse(std::string_view(text));
  } catch (const toml::parse_error& e) {
    return Refuse(e.source(), std::string(e.description()), fault);
  }
  return FromTable(root, out, fault);
}

bool LoadProfile(const std::string& path, SettingsProfile* out, std::string* error) {
  const serial::OpenedFile file = serial::OpenFile(path, serial::FileWant::kRead);
  if (file.fd < 0) {
    *error = file.why.empty() ? path + ": " + std::strerror(file.error) : file.why;
    return false;
  }
  serial::UniqueFd fd(file.fd);
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t got = read(fd.Get(), buffer, sizeof buffer);
    // A signal may interrupt the read before it brings data; that is no failure, so it is tried
    // again.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      *error = path + ": cannot read it: " + std::strerror(errno);
      return false;
    }
    if (got == 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
    // Checked after each block, so an oversized file is dropped at most 4096 bytes past the limit.
    // Exactly 65536 bytes still pass.
    if (text.size() > kMaxProfileBytes) {
      *error = path + ": larger than " + std::to_string(kMaxProfileBytes / 1024) + " KB";
      return false;
    }
  }
  ProfileFault fault;
  if (ParseProfile(text, out, &fault)) return true;
  *error = path + (fault.line > 0 ? ":" + std::to_string(fault.line) + ":" +
                                        std::to_string(fault.column)
                                  : std::string()) +
           ": " + fault.why;
  return false;
}

}  // namespace velmo::config::profile
