// Which lines end an answer and which a modem sends unasked, for the
// verification's readers: the one table of the run and the check, so that
// none of them disagrees about a line.
#pragma once

#include "config/at_lines.h"

namespace velmo::verify {

using modem_config::FinalCode;
using modem_config::FinalCodeOf;
using modem_config::IsErrorCode;
using modem_config::IsUnsolicited;

}  // namespace velmo::verify
