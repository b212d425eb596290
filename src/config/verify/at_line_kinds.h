// Which lines end an answer and which a modem sends unasked, for the
// verification's readers: the same table the check's readers use, so that
// the two never disagree about a line.
#pragma once

#include <string>

#include "config/check/answer_readers.h"

namespace modem_verify {

using modem_check::FinalCode;
using modem_check::FinalCodeOf;
using modem_check::IsErrorCode;
using modem_check::IsUnsolicited;

}  // namespace modem_verify
