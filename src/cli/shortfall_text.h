// What the console says when some candidates could not be probed because
// the system ran out of descriptors or memory: how many, why, and what to do.
#pragma once

#include <string>

#include "workbench/engine.h"

namespace velmo::cli {

// "velmo-modem-config: 141 of 200 ports could not be probed: Too many open
// files (...)", with its LF; empty when every candidate was probed.
std::string ShortfallLine(const workbench::Shortfall& shortfall);

// The exit status of a run that could not probe every candidate.
inline constexpr int kIncompleteStatus = 3;

}  // namespace velmo::cli
