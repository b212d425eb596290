// How a mode logs its turns with --log-dir (cli/turn_log.h): apart, so
// that the console's turn events can carry it.
#pragma once

namespace velmo::cli {

class LogFolder;

// What a mode hands to the turns it logs. Not asked: the turns' events
// pass through unchanged. Asked, the transcript is made for the files:
// without --verbose it stays off stderr, also when the folder could not be
// opened (folder null) and nothing is written.
struct TurnLogging {
  bool asked = false;  // --log-dir was given
  const LogFolder* folder = nullptr;
  bool verbose = false;     // the transcript to stderr as well
  bool every_turn = true;   // false: only turns where a modem answered
};

}  // namespace velmo::cli
