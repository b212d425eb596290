/*
 * Splits a command text into words in one pass, and quotes a word so that the splitter gives it
 * back. A round of the loop takes a blank, a character, an escape or a whole quoted stretch; a
 * blank or the end of the text closes the word. Input that would need a shell stops the pass, and
 * the words found so far stay in the output, so the return value has to be looked at first.
 */
#include "base/shell_words.h"

#include <cstring>

namespace velmo::base {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n'; }

// Characters a shell reads as operators outside quotes.
bool IsOperator(char c) { return c != '\0' && std::strchr("|&;<>()", c) != nullptr; }

std::string Shown(char c) { return std::string("\"") + c + "\""; }

}  // namespace

bool SplitShellWords(const std::string& text, std::vector<std::string>* words,
                     std::string* error) {
  words->clear();
  std::string word;
  bool in_word = false;  // a word has begun, even an empty quoted one
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n; ++i) {
    const char c = text[i];
    if (c == '\0') {
      *error = "a NUL byte";
      return false;
    }
    if (IsBlank(c)) {
      if (in_word) words->push_back(word);
      word.clear();
      in_word = false;
      continue;
    }
    // Refused at the start of a word only: "a#b" has in_word set by the "a" and passes.
    if (!in_word && (c == '#' || c == '~')) {
      *error = Shown(c) + " beginning a word (quote it: no shell reads the command)";
      return false;
    }
    if (c == '$' || c == '`') {
      *error = Shown(c) + " outside single quotes: nothing is expanded, no shell reads the "
                          "command";
      return false;
    }
    if (IsOperator(c)) {
      *error = Shown(c) + " outside quotes (quote it: no shell reads the command)";
      return false;
    }
    // Set before the quotes are read, so that '' counts as a word although it adds no character.
    in_word = true;
    if (c == '\\') {
      if (i + 1 == n) {
        *error = "a backslash at the end";
        return false;
      }
      const char next = text[++i];
      if (next == '\0') {
        *error = "a NUL byte";
        return false;
      }
      if (next != '\n') word += next;  // a backslash-newline joins two lines
      continue;
    }
    if (c == '\'') {
      const std::size_t end = text.find('\'', i + 1);
      if (end == std::string::npos) {
        *error = "an unterminated single quote";
        return false;
      }
      const std::string quoted = text.substr(i + 1, end - i - 1);
      if (quoted.find('\0') != std::string::npos) {
        *error = "a NUL byte";
        return false;
      }
      word += quoted;
      // Leaves i on the closing quote; the loop's own ++i then steps past it.
      i = end;
      continue;
    }
    if (c == '"') {
      for (++i;; ++i) {
        if (i == n) {
          *error = "an unterminated double quote";
          return false;
        }
        const char q = text[i];
        if (q == '"') break;
        if (q == '\0') {
          *error = "a NUL byte";
          return false;
        }
        if (q == '$' || q == '`') {
          *error = Shown(q) + " outside single quotes: nothing is expanded, no shell reads "
                              "the command";
          return false;
        }
        // strchr also finds the terminating NUL of its list, so a NUL after the backslash has to
        // be ruled out by name; the next round then reports it. Before any other character, as in
        // "\x", the backslash is kept.
        if (q == '\\' && i + 1 < n && std::strchr("$`\"\\\n", text[i + 1]) != nullptr &&
            text[i + 1] != '\0') {
          if (text[++i] != '\n') word += text[i];
          continue;
        }
        word += q;
      }
      continue;
    }
    word += c;
  }
  if (in_word) words->push_back(word);
  return true;
}

std::string QuoteShellWord(const std::string& word) {
  std::string out = "'";
  for (char c : word) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

}  // namespace velmo::base
