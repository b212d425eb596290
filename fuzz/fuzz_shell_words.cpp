// SplitShellWords on arbitrary text: it never reads past the text, and
// whatever it splits, each word quoted again splits back into the same
// words; a refusal always says why.
#include <cstdint>
#include <string>
#include <vector>

#include "base/shell_words.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> words;
  std::string error;
  if (!velmo::base::SplitShellWords(text, &words, &error)) {
    FUZZ_CHECK(!error.empty());
    return 0;
  }
  std::string again;
  for (const std::string& word : words) {
    FUZZ_CHECK(word.find('\0') == std::string::npos);
    again += velmo::base::QuoteShellWord(word) + " ";
  }
  std::vector<std::string> back;
  FUZZ_CHECK(velmo::base::SplitShellWords(again, &back, &error));
  FUZZ_CHECK(back == words);
  return 0;
}
