/*
 * Words a turn's status; WhereCutShort tells a walk from a command by the "probing " prefix that
 * Text() writes, so both must agree.
 */
#include "workbench/events.h"

namespace velmo::workbench {

std::string TurnStatus::Text() const {
  return probe_rate != 0 ? "probing at " + std::to_string(probe_rate) + " bit/s" : step;
}

std::string WhereCutShort(const std::string& last_step) {
  if (last_step.empty()) return std::string();
  return (last_step.rfind("probing ", 0) == 0 ? " while " : " during ") + last_step;
}

}  // namespace velmo::workbench
