// --verify=power's switch: the user's command, run without a shell, that
// cuts the modem's power and gives it back (uhubctl on a switchable USB
// hub, a relay board's tool).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "config/verify/profile_verify.h"

namespace velmo::workbench {

// The command's words with {port} and {imei} put in, inside the words
// they stand in: a value never adds a word. false with *why when {imei}
// is wanted and no IMEI was read, or what was read is not one (digits
// only, 14 to 16 of them).
bool PowerCommandWords(const std::vector<std::string>& words, const std::string& port,
                       const std::string& imei, std::vector<std::string>* out,
                       std::string* why);

// argv[0], found on PATH, with argv; no shell, standard input and output
// on the null device, standard error read for its last line, none of this
// process's descriptors but those, a process group of its own with every
// signal at its default. Ended with its group (SIGKILL) after limit_ms or
// once cancel_fd (when not -1) is readable, and reaped; a process of its
// group still there when it exits is ended too. done only for exit
// status 0.
config::verify::PowerCut RunPowerCommand(const std::vector<std::string>& argv,
                                         std::uint64_t limit_ms, int cancel_fd);

// The switch for VerifyProfile: the words put in when it is asked to cut,
// then run within kPowerSwitchLimitMs.
class CommandPowerSwitch : public config::verify::PowerSwitch {
 public:
  CommandPowerSwitch(std::vector<std::string> words, std::string port, std::string imei,
                     int cancel_fd)
      : words_(std::move(words)), port_(std::move(port)), imei_(std::move(imei)),
        cancel_fd_(cancel_fd) {}
  config::verify::PowerCut Cut() override;

 private:
  std::vector<std::string> words_;
  std::string port_;
  std::string imei_;
  int cancel_fd_;
};

}  // namespace velmo::workbench
