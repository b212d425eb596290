// Paths as text, and a path with its links followed. Nothing here opens a
// file.
#pragma once

#include <string>
#include <vector>

namespace velmo::base {

// The parts between the slashes, without empty ones: "a/b//c/" ->
// {"a", "b", "c"}.
std::vector<std::string> Components(const std::string& path);

// What follows the last slash: "ttyUSB0" of "/dev/ttyUSB0"; the whole text
// when it has none.
std::string BaseName(const std::string& path);

// The path with every symbolic link on the way resolved and "." and ".."
// taken out, as far as the file system has it; the path made absolute and
// tidied where it does not (yet) exist. On Windows the path as it is.
std::string ResolvedPath(const std::string& path);

}  // namespace velmo::base
