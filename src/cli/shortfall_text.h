// What the console says when some candidates could not be probed because
// the system ran out of descriptors or memory: how many, why, and what to do.
#pragma once

#include <string>

#include "workbench/engine.h"

namespace velmo::cli {

// "velmo-modem-config: 141 of 200 ports could not be probed: Too many open
// files (...)", with its LF; empty when every candidate was probed.
std::string ShortfallLine(const workbench::Shortfall& shortfall);

// What the console says of a choice that is incomplete: the shortfall line,
// and, where one modem answered, that it may not be the only one and so
// nothing was `not_done` ("configured", "inspected"); each with its LF.
std::string IncompleteChoiceText(const workbench::PortChoice& choice, const char* not_done);

}  // namespace velmo::cli
