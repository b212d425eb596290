// One line of the report read as JSON, strictly (RFC 8259, as
// nlohmann::json::parse reads it: a UTF-8 byte order mark allowed in front,
// no comments, nothing after the value).
//
// The library's own parser builds an exception object for every error it
// meets, even when it is told not to throw, and with it std::runtime_error
// and the old-ABI string code of libstdc++: some 60 KB of the Windows
// console program, for one reader of one file. This reader builds the same
// values through the library's value type, so that they print as before.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace velmo::cli {

// The value of `text`; false (and *value unspecified) when the text is not
// one JSON value.
bool ReadJsonLine(const std::string& text, nlohmann::json* value);

}  // namespace velmo::cli
