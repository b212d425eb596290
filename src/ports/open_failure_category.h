// Moved to serial/open_failure_category.h; these names stand for the
// callers that still spell them without a namespace.
#pragma once

#include "serial/open_failure_category.h"

using velmo::serial::OpenFailureCategory;
using velmo::serial::OpenFailureCategoryName;
