// The plan read from the simulator's modem model over a scripted line, on
// the virtual clock: what the queries' answers make of each setting, and
// that only both the setting in use and the stored one make it as wanted.
#include "workbench/plan_step.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "config/modem_config.h"
#include "config/profile/settings_profile.h"
#include "scripted_modem.h"
#include "scripted_serial.h"

namespace {

using velmo::config::profile::AddedSetting;
using velmo::config::profile::Plan;
using velmo::sim::CModemModel;
using velmo::sim::ModemFaults;
using velmo::sim::ModemProfile;
using velmo::sim::ModemTraits;

const std::vector<AddedSetting> kAdded = {velmo::config::profile::Bearer("71,0,1"),
                                          velmo::config::profile::FlowControl("0,0")};

// "S0" -> as wanted or not, in the plan's order.
std::string Lines(const Plan& plan) {
  std::string out;
  for (const auto& e : plan.entries) out += velmo::config::profile::PlanLine(e) + "\n";
  return out;
}

struct Looked {
  Plan plan;
  std::vector<std::string> written;  // commands the modem heard that set something
  std::uint64_t plan_ms = 0;
};

// The modem prepared by `before` (commands sent to it on the line first,
// as a run would), then the walk and the plan on a connection of its own.
Looked LookAt(const ModemTraits& traits, const ModemFaults& faults, bool configured,
              const std::function<void(CModemModel&)>& change = {}) {
  CScriptedSerial line;
  velmo::sim::CScriptedModem modem(line, ModemProfile{}, faults, {}, traits);
  velmo::config::AddedCommands added;
  for (const AddedSetting& s : kAdded) added.push_back({s.set, s.query, s.expect});
  if (configured) {
    const velmo::config::RunResult r = velmo::config::ConfigureModem(1, 9600, line, nullptr, {},
                                                                     added);
    EXPECT_TRUE(r.Configured()) << r.message;
  }
  if (change) change(modem.Model());
  const std::size_t heard_before = modem.Model().Commands().size();
  Looked out;
  CComPort port(1, 9600, line);
  const velmo::config::ProbeResult walk = velmo::config::ProbeModem(port);
  EXPECT_EQ(walk.found_rate, 9600u);
  const std::uint64_t start = line.Now();
  out.plan = velmo::workbench::ReadPlan(port, 9600, kAdded, nullptr);
  out.plan_ms = line.Now() - start;
  const std::vector<std::string>& heard = modem.Model().Commands();
  for (std::size_t i = heard_before; i < heard.size(); ++i) {
    const std::string& c = heard[i];
    if (c != "AT" && c != "AT&V" && c.back() != '?') out.written.push_back(c);
  }
  return out;
}

TEST(PlanStep, FromTheQueriesAnswers) {
  ModemTraits data_not_stored;
  data_not_stored.data_stored = false;
  ModemTraits s0_not_stored;
  s0_not_stored.s0_stored = false;
  ModemFaults refused;
  refused.error_at = {"AT+CBST?"};
  ModemFaults no_profile_view;
  no_profile_view.query_error = true;  // AT&V answers ERROR too
  const struct {
    const char* name;
    ModemTraits traits;
    ModemFaults faults;
    bool configured;
    std::function<void(CModemModel&)> change;
    const char* lines;
  } cases[] = {
      {"a factory modem", {}, {}, false, {},
       "rate: as wanted\necho: on -> off\n&D: 2 -> 0\n&S: as wanted\nS0: 0 -> 1\n"
       "bearer: 7,0,1 -> 71,0,1\nflow_control: 2,2 -> 0,0\n"},
      {"configured with the profile", {}, {}, true, {},
       "rate: as wanted\necho: as wanted\n&D: as wanted\n&S: as wanted\nS0: as wanted\n"
       "bearer: as wanted\nflow_control: as wanted\n"},
      {"data-call settings not stored", data_not_stored, {}, true, {},
       "rate: as wanted\necho: as wanted\n&D: as wanted\n&S: as wanted\nS0: as wanted\n"
       "bearer: 71,0,1, stored 7,0,1 -> 71,0,1\nflow_control: 0,0, stored 2,2 -> 0,0\n"},
      {"S0 not stored", s0_not_stored, {}, true, {},
       "rate: as wanted\necho: as wanted\n&D: as wanted\n&S: as wanted\n"
       "S0: 1, stored 0 -> 1\nbearer: as wanted\nflow_control: as wanted\n"},
      // Stored as wanted, changed in use since (by another program).
      {"changed in use only", {}, {}, true,
       [](CModemModel& m) { m.Receive(100000, "AT+IFC=2,2\r", 9600); },
       "rate: as wanted\necho: as wanted\n&D: as wanted\n&S: as wanted\nS0: as wanted\n"
       "bearer: as wanted\nflow_control: 2,2 -> 0,0\n"},
      // An ERROR is never agreement: unread, and so to change.
      {"a query refused", {}, refused, false, {},
       "rate: as wanted\necho: on -> off\n&D: 2 -> 0\n&S: as wanted\nS0: 0 -> 1\n"
       "bearer: unread -> 71,0,1\nflow_control: 2,2 -> 0,0\n"},
      // Without AT&V nothing is known of the stored profile, nor of echo
      // and &D, &S at all.
      {"no AT&V", {}, no_profile_view, true, {},
       "rate: 9600, stored unread -> 9600\necho: unread -> off\n&D: unread -> 0\n"
       "&S: unread -> 0\nS0: 1, stored unread -> 1\nbearer: 71,0,1, stored unread -> 71,0,1\n"
       "flow_control: 0,0, stored unread -> 0,0\n"},
  };
  for (const auto& c : cases) {
    const Looked looked = LookAt(c.traits, c.faults, c.configured, c.change);
    EXPECT_EQ(Lines(looked.plan), c.lines) << c.name;
    EXPECT_EQ(looked.plan.changed, std::string(c.lines).find("->") != std::string::npos)
        << c.name;
    EXPECT_TRUE(looked.written.empty()) << c.name << ": " << looked.written.front();
    // Four queries of the settings, AT&V and one per added setting, each
    // answered at once: well within a few seconds of the line's time.
    EXPECT_LT(looked.plan_ms, 5000u) << c.name;
  }
}

}  // namespace
