// Watching ports come and go: a turn on each port once it has settled, looks
// at the modems found, and a turn again for a new modem, by WatchBook's
// rules, until the engine is cancelled; each turn and look on its own
// thread, reaped as it ends.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "workbench/engine_parts.h"
#include "workbench/events.h"
#include "workbench/presence.h"
#include "workbench/summary.h"
#include "workbench/threads.h"
#include "workbench/watch_book.h"

namespace velmo::workbench {

class Watch {
 public:
  Watch(EngineParts& engine, EngineEvents& events);
  ~Watch();
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;

  // Until the engine is cancelled; then every turn and look has ended.
  // The rows of the turns where a modem answered, in the order they ended.
  std::vector<PortRow> Run();

 private:
  struct Task;

  // What is due now, started; the ports gone, told.
  void Step();
  void Reap(bool all);
  void StartLook(const WatchBook::Due& due);
  // The turns due now; the ports of one USB device one after another.
  void StartTurns(const std::vector<WatchBook::Due>& due,
                  const std::vector<std::string>& configured_imeis);
  // shared: another port of the port's USB device is worked on too.
  void StartTurn(const WatchBook::Due& due, const Candidate& candidate,
                 const std::vector<std::string>& configured_imeis, bool shared);
  TurnOptions OptionsFor(const WatchBook::Due& due, const Candidate& candidate,
                         const std::vector<std::string>& configured_imeis, bool shared);
  // What a turn came to, for the book; ended: its task is over.
  void TurnOver(const TurnOutcome& out, Task* t, bool ended);
  void TellGone(const std::vector<std::string>& gone);

  EngineParts& engine_;
  EngineEvents& events_;
  PortPresence presence_;
  WatchBook book_;
  Mutex book_mutex_;  // a look ends on its own thread
  std::map<std::string, std::unique_ptr<Task>> tasks_;  // by canonical name
  std::map<std::string, Candidate> known_;               // the ports worked on
  std::vector<PortRow> found_;  // in the order the runs ended
  Mutex found_mutex_;
};

}  // namespace velmo::workbench
