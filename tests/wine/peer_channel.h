// The control line between a Windows test and serial_peer.py, the Linux
// program that holds the far ends of the pseudo-terminals behind COM1 and
// COM10 and plays the modem side.
//
// One request per line on stdout, marked so that it stands out from the test
// output; one answer per line on stdin: "ok", "ok <data>" or "fail <why>".
// Bytes travel as hexadecimal, so that CR and LF survive both text streams.
#pragma once

#include <string>

namespace peer {

// True when the program was started by the peer (it sets VELMO_SERIAL_PEER).
bool Present();

// Sends one request and returns the answer line. A peer that has gone away
// answers "fail no answer from the peer".
std::string Ask(const std::string& request);

std::string Hex(const std::string& bytes);

}  // namespace peer
