#include "workbench/power_command.h"

namespace velmo::workbench {

namespace {

bool IsImei(const std::string& imei) {
  if (imei.size() < 14 || imei.size() > 16) return false;
  for (char c : imei)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

bool PowerCommandWords(const std::vector<std::string>& words, const std::string& port,
                       const std::string& imei, std::vector<std::string>* out,
                       std::string* why) {
  out->clear();
  for (const std::string& word : words) {
    if (word.find("{imei}") != std::string::npos && !IsImei(imei)) {
      *why = imei.empty() ? "not run: {imei} stands for the modem's IMEI, which was not read"
                          : "not run: what the modem gave as its IMEI is not one";
      return false;
    }
  }
  for (std::string word : words) {
    // One pass each, in the word as given: a port's name with "{imei}" in
    // it stays as it is.
    std::string done;
    for (std::size_t i = 0; i < word.size();) {
      if (word.compare(i, 6, "{port}") == 0) {
        done += port;
        i += 6;
      } else if (word.compare(i, 6, "{imei}") == 0) {
        done += imei;
        i += 6;
      } else {
        done += word[i++];
      }
    }
    out->push_back(done);
  }
  return true;
}

config::verify::PowerCut CommandPowerSwitch::Cut() {
  std::vector<std::string> argv;
  std::string why;
  if (!PowerCommandWords(words_, port_, imei_, &argv, &why)) {
    config::verify::PowerCut cut;
    cut.failure = why;
    return cut;
  }
  return RunPowerCommand(argv, config::verify::kPowerSwitchLimitMs, cancel_fd_);
}

}  // namespace velmo::workbench
