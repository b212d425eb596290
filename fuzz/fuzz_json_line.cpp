// The report's own JSON reader against the library's parser on arbitrary
// text: both take or both refuse it, and what is taken is the same value
// of the same types, printed the same.
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "cli/json_line.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const nlohmann::json theirs = nlohmann::json::parse(text, nullptr, false);
  nlohmann::json ours;
  const bool taken = velmo::cli::ReadJsonLine(text, &ours);
  FUZZ_CHECK(taken == !theirs.is_discarded());
  if (!taken) return 0;
  FUZZ_CHECK(ours.type() == theirs.type());
  FUZZ_CHECK(ours.dump() == theirs.dump());
  return 0;
}
