// A look at a modem that changes nothing: the probe walk, or
// the one a probe made already, then only queries. Its record goes to the
// report as a turn's does.
#pragma once

#include <memory>

#include "workbench/connection.h"
#include "workbench/engine_parts.h"
#include "workbench/events.h"
#include "workbench/outcomes.h"

namespace velmo::workbench {

class ReadOnlyLook {
 public:
  // On a connection of its own, walked here.
  ReadOnlyLook(EngineParts& engine, const Candidate& c, TurnEvents& events);
  // On the connection a probe walk left open where the modem answered.
  ReadOnlyLook(EngineParts& engine, PortProbe& probe, TurnEvents& events);
  ReadOnlyLook(const ReadOnlyLook&) = delete;
  ReadOnlyLook& operator=(const ReadOnlyLook&) = delete;

  Inspection Go();

 private:
  void Walk(TurnUi& ui);

  EngineParts& engine_;
  TurnEvents& events_;
  const bool walked_;  // the probe walk is made already
  std::unique_ptr<CancelToken> probe_cancel_;  // a probe's token, taken over with its connection
  const CancelToken& cancel_;
  std::unique_ptr<Connection> connection_;
  Inspection out_;
};

}  // namespace velmo::workbench
