// The Windows console refuses --power-command (cli_options): nothing runs
// a power command there.
#include "workbench/power_command.h"

namespace velmo::workbench {

config::verify::PowerCut RunPowerCommand(const std::vector<std::string>&, std::uint64_t, int) {
  config::verify::PowerCut cut;
  cut.failure = "not started (no power command on Windows)";
  return cut;
}

}  // namespace velmo::workbench
