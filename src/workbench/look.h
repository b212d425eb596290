// A look at the modem a turn left on a watched port: "AT" at each of its
// rates until one is answered, and AT+CGSN after it when asked; nothing that
// changes a setting. The port is opened (and locked) for the look alone.
#pragma once

#include <string>

#include "workbench/cancel_token.h"
#include "workbench/candidates.h"
#include "workbench/environment.h"
#include "workbench/watch_book.h"

namespace velmo::workbench {

// What the look heard; *imei is read when the modem is known by its IMEI.
WatchBook::Heard LookAt(Environment& env, const Candidate& c, const WatchBook::Modem& modem,
                        const CancelToken& cancel, std::string* imei);

}  // namespace velmo::workbench
