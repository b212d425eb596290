// Descriptors 0, 1 and 2 made sure of before anything else opens a file.
#pragma once

namespace velmo::cli {

// On Linux each of stdin, stdout and stderr that was closed when the
// program started is opened on /dev/null (or, without one, on a descriptor
// that takes no bytes), as system tools do: otherwise the next descriptor
// made (the cancel token's pipe, a port) would be taken for it, and text
// meant for the screen written into it. Elsewhere nothing is done (the
// Windows console's standard handles are never reused; a missing one is
// written to as nothing). Returns true, for a static initializer.
bool MakeSureOfStandardStreams();

}  // namespace velmo::cli
