// No ModemManager outside Linux.
#include "ports/modem_manager.h"

namespace velmo::ports {

StepAside AskModemManagerToStepAside(const std::string&, int) { return {}; }

}  // namespace velmo::ports
