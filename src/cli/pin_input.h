// Where the console takes the SIM cards' PINs from, never the command line
// (a PIN there is in the process list for every local user to read): a
// file that only its owner may read, as a private key is kept, or the
// terminal with its echo off.
#pragma once

#include <string>

#include "config/sim/pin_book.h"

namespace velmo::cli {

// The PIN file: refused unless it is a regular file of the caller's that
// neither group nor others may read or write, given by its own name (not
// through a symbolic link); then read as PinSource::Parse says. *error is
// the line that says what is wrong (never a PIN); the file's bytes are
// wiped once read.
bool LoadPinFile(const std::string& path, config::sim::PinSource* out, std::string* error);

// One PIN from the terminal, without echo; refused when standard input is
// not a terminal.
bool AskPin(config::sim::PinSource* out, std::string* error);

}  // namespace velmo::cli
