// --profile's file, read once before any port is looked at.
#include "cli/cli_options.h"

#include "base/byte_text.h"
#include "config/modem_config.h"
#ifndef _WIN32
#include "config/profile/profile_file.h"
#endif

namespace velmo::cli {

bool LoadSettingsProfile(CliOptions* o, std::string* error) {
  if (o->profile.empty()) return true;
#ifdef _WIN32
  *error = "--profile is not on this system";
  return false;
#else
  config::profile::SettingsProfile profile;
  std::string why;
  if (!config::profile::LoadProfile(o->profile, &profile, &why)) {
    // The file's own bytes may be quoted: none reaches the terminal as such.
    *error = "--profile " + base::EscapedText(why);
    return false;
  }
  if (profile.rate != 0) {
    const DWORD given = config::RateFromSelection(o->rate_index);
    if (o->rate_given && given != profile.rate) {
      *error = "--rate and the rate of --profile " + base::EscapedText(o->profile) +
               " (" + std::to_string(profile.rate) + ") differ";
      return false;
    }
    int index = 0;
    for (DWORD r : config::kTargetRates) {
      if (r == profile.rate) o->rate_index = index;
      ++index;
    }
  }
  o->added = std::move(profile.settings);
  return true;
#endif
}

}  // namespace velmo::cli
