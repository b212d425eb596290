// What a run would change on a modem, from what the modem answered to
// queries alone: one entry per setting of the fixed sequence (rate, echo,
// &D, &S, S0) and of the profile, each as wanted or current -> wanted.
//
// A setting counts as wanted only when it reads so both in use and in the
// stored profile (AT&V's stored section): a modem that would come back
// otherwise after a power cut still needs AT&W. What cannot be read, in use
// or stored, is to change: the plan never takes silence for agreement.
#pragma once

#include <string>
#include <vector>

#include "config/profile/settings_profile.h"

namespace velmo::config::profile {

inline constexpr char kUnread[] = "unread";

struct PlanEntry {
  std::string setting;  // "rate", "echo", "&D", "&S", "S0", or the profile's name
  // In use, as the modem showed it; "unread" when it did not. When it reads
  // as wanted but the stored profile does not, ", stored X" follows.
  std::string current;
  std::string wanted;
  bool as_wanted = false;
};

struct Plan {
  std::vector<PlanEntry> entries;
  bool changed = false;  // some entry is not as wanted
};

// What the queries brought: AT+IPR? and ATS0? as read (-1 unread), AT&V's
// information lines (none: unread), and the lines of each profile
// setting's query in the profile's order (empty: no answer).
struct PlanReadings {
  long rate = -1;
  int s0 = -1;
  std::vector<std::string> profile_lines;
  std::vector<std::vector<std::string>> added_answers;
};

Plan MakePlan(const PlanReadings& readings, DWORD target_rate,
              const std::vector<AddedSetting>& settings);

// "S0: as wanted", "rate: 19200 -> 9600".
std::string PlanLine(const PlanEntry& entry);

// AT&V's sections as settings: each token with its name ("E", "&D", "S0",
// "+IPR", "+CBST") and value ("1", "2", "001" read as "1", "9600",
// "7,0,1"). Lines under ACTIVE PROFILE (or all of them, without headers)
// are in use; those under the first STORED PROFILE the stored ones.
struct ProfileView {
  struct Item {
    std::string name;
    std::string value;
  };
  bool has_stored = false;
  std::vector<Item> active;
  std::vector<Item> stored;
  std::vector<std::string> stored_lines;  // as they came, for a vendor's answer line
  std::vector<std::string> stored_tokens;
};
ProfileView ReadProfileView(const std::vector<std::string>& lines);

}  // namespace velmo::config::profile
