// What the engine is asked to do: the settings a front end hands in for the
// whole engine, and how one turn is to be run.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "config/profile/settings_profile.h"
#include "config/run_result.h"
#include "config/sim/pin_book.h"
#include "config/verify/profile_verify.h"
#include "serial/port_name.h"

namespace velmo::workbench {

struct Settings {
  // The candidates: exactly these ports (each once); empty: the listed
  // ports that nobody holds.
  std::vector<serial::PortName> devices;
  // Only COM n (its tty on Linux) among the listed ports, when not 0.
  int port_number = 0;
  int rate_index = 2;     // into config::kTargetRates; -1: not one of them
  bool check = false;     // after a success, the read-only look at the modem
  // After a success (and the check), whether the modem comes back with the
  // profile it stored: after ATZ, or after a restart.
  bool verify = false;
  config::verify::Method verify_method = config::verify::Method::kSoft;
  bool transcript = false;  // every byte on the line as TurnEvents lines
  std::string report_path;  // JSON Lines, one per modem; empty: none
  // A port that other programs hold (or ModemManager would not let go of)
  // is opened all the same, with a warning, instead of refused.
  bool force = false;
  // The plain-words lines a front end shows after the run's texts, for the
  // record's "explanation": handed in, since their wording is the front
  // end's and the record is the engine's. Empty: the record has none (null).
  std::function<std::vector<std::string>(const config::RunResult&)> explain;
  // The SIM cards' PINs: with them, each turn makes its card ready between
  // the walk and the run (sim_step), and the check reads the card too;
  // null: neither, and the turn is what it always was.
  std::shared_ptr<const config::sim::PinSource> pins;
  bool disable_pin = false;  // the card's PIN request switched off as well
  // A profile's settings (--profile): each sent after the fixed sequence's
  // ATS0? check and before AT&W, and read back by the verification; none:
  // the run is what it always was.
  std::vector<config::profile::AddedSetting> added;
  // --plan: an inspection reads only what the plan needs (the settings'
  // queries and AT&V) and judges it. --if-needed: each turn makes the plan
  // first and writes nothing to a modem that is as wanted already.
  bool plan = false;
  bool if_needed = false;
};

// The added settings as the run sends them.
config::AddedCommands AddedCommandsOf(const Settings& settings);

// How a turn is run.
struct TurnOptions {
  // A port where no modem answered gets a record too (a turn on one port
  // the user named).
  bool record_without_modem = true;
  bool repeat = false;  // TurnOutcome::repeat
  // Before anything is written: the walk, then AT+CGSN; a modem whose IMEI
  // is among configured_imeis is left as it is (TurnOutcome::known_modem).
  bool identify = false;
  std::vector<std::string> configured_imeis;
  // When set, asked with the IMEI read (a real one) before anything is
  // written: false leaves the modem as it is, as one among configured_imeis
  // (another port of the same modem has it).
  std::function<bool(const std::string& imei)> claim_imei;
};

}  // namespace velmo::workbench
