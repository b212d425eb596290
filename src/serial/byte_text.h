// Moved to base/byte_text.h; these names stand for the callers that still
// spell them without a namespace.
#pragma once

#include "base/byte_text.h"

using velmo::base::EscapedText;
using velmo::base::VisibleBytes;
