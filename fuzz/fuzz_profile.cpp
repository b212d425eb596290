// A profile file's text, any bytes: parsed or refused, never a crash, and
// what is accepted is always sendable.
//
// Input: the file's text as it stands.
#include <cstdint>
#include <string>

#include "config/profile/profile_file.h"
#include "fuzz_check.h"

using velmo::config::profile::AddedSetting;
using velmo::config::profile::ParseProfile;
using velmo::config::profile::ProfileFault;
using velmo::config::profile::SettingsProfile;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  SettingsProfile profile;
  ProfileFault fault;
  if (!ParseProfile(text, &profile, &fault)) {
    FUZZ_CHECK(!fault.why.empty());
    FUZZ_CHECK(fault.line >= 0 && fault.column >= 0);
    FUZZ_CHECK(profile.settings.empty() && profile.rate == 0);
    return 0;
  }
  for (const AddedSetting& s : profile.settings) {
    FUZZ_CHECK(velmo::config::profile::CommandFault(s.set).empty());
    FUZZ_CHECK(velmo::config::profile::CommandFault(s.query).empty());
    FUZZ_CHECK(velmo::config::profile::AnswerFault(s.expect).empty());
  }
  return 0;
}
