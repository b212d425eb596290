/*
 * Pins down how command text is split into words, in three parts: inputs that split, with their
 * words; inputs that are refused, with the exact message; and a round trip from quoting back
 * through splitting. The messages are compared in full, so a change of wording in the splitter has
 * to be made here too.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/shell_words.h"

namespace {

using velmo::base::QuoteShellWord;
using velmo::base::SplitShellWords;
using Words = std::vector<std::string>;

// Covers how a word is put together from plain, escaped and quoted pieces, and when an empty word
// counts. '' alone is a word, while a''b is just "ab".
TEST(SplitShellWords, QuotesEscapesAndEmptyWordsAsAShellHasThem) {
  using namespace std::string_literals;
  // Raw literals keep the backslashes as a user would type them; the rows with a real newline or
  // tab use ordinary literals instead.
  const struct {
    const char* what;
    std::string in;
    Words out;
  } cases[] = {
      {"nothing", "", {}},
      {"blanks only", " \t\n ", {}},
      {"plain words, runs of blanks", "  uhubctl\t-l 1-1.2  -p 3 -a cycle ",
       {"uhubctl", "-l", "1-1.2", "-p", "3", "-a", "cycle"}},
      {"single quotes keep blanks and backslashes", R"(echo 'a  b\n' c)",
       {"echo", R"(a  b\n)", "c"}},
      {"double quotes keep blanks", R"(x "a  b" c)", {"x", "a  b", "c"}},
      {"escapes inside double quotes", R"("q\"d\\b\x")", {R"(q"d\b\x)"}},
      {"an escaped dollar inside double quotes", R"("\$HOME")", {"$HOME"}},
      {"a backslash outside quotes takes the next character", R"(a\ b c\'d \\)",
       {"a b", "c'd", "\\"}},
      {"a backslash-newline joins", "ab\\\ncd", {"abcd"}},
      {"a backslash-newline in double quotes joins", "\"ab\\\ncd\"", {"abcd"}},
      {"quotes glue into one word", R"(a'b c'"d e"f)", {"ab cd ef"}},
      {"empty words", R"('' "" x '')", {"", "", "x", ""}},
      {"an empty word glued is nothing", R"(a''b)", {"ab"}},
      {"globs are plain characters", "ls *.txt ?[ab]", {"ls", "*.txt", "?[ab]"}},
      {"operators, $ and ` in single quotes", R"('a|b;c&d$e`f' "x|y;<>")",
       {"a|b;c&d$e`f", "x|y;<>"}},
      {"# and ~ inside a word", "a#b c~d", {"a#b", "c~d"}},
      {"braces kept for the placeholders", "switch --port={port} {imei}",
       {"switch", "--port={port}", "{imei}"}},
      {"UTF-8 kept", "реле 'вкл выкл'", {"реле", "вкл выкл"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Begins with a stale word, which shows that the splitter empties its output first, even for a
    // text that holds no words.
    Words words = {"left over"};
    std::string error;
    // ASSERT leaves the test at the first row that does not split, with the splitter's own
    // message, as comparing the words would then say nothing.
    ASSERT_TRUE(SplitShellWords(c.in, &words, &error)) << error;
    EXPECT_EQ(words, c.out);
  }
}

// Every row must fail with its own message. The NUL rows cover the places where one is looked for:
// bare, in single quotes, in double quotes and after a backslash.
TEST(SplitShellWords, WhatAShellWouldReadOtherwiseIsRefused) {
  using namespace std::string_literals;
  const struct {
    std::string in;
    const char* error;
  } cases[] = {
      {"echo 'a b", "an unterminated single quote"},
      {"echo \"a b", "an unterminated double quote"},
      {"echo \"a\\\"", "an unterminated double quote"},
      {"echo a\\", "a backslash at the end"},
      {"echo $HOME", "\"$\" outside single quotes: nothing is expanded, no shell reads the "
                     "command"},
      {"echo \"$HOME\"", "\"$\" outside single quotes: nothing is expanded, no shell reads "
                         "the command"},
      {"echo `id`", "\"`\" outside single quotes: nothing is expanded, no shell reads the "
                    "command"},
      {"a | b", "\"|\" outside quotes (quote it: no shell reads the command)"},
      {"a;b", "\";\" outside quotes (quote it: no shell reads the command)"},
      {"a && b", "\"&\" outside quotes (quote it: no shell reads the command)"},
      {"a >f", "\">\" outside quotes (quote it: no shell reads the command)"},
      {"a (b)", "\"(\" outside quotes (quote it: no shell reads the command)"},
      {"a # comment", "\"#\" beginning a word (quote it: no shell reads the command)"},
      {"cat ~/x", "\"~\" beginning a word (quote it: no shell reads the command)"},
      {"a\0b"s, "a NUL byte"},
      {"'a\0b'"s, "a NUL byte"},
      {"\"a\0b\""s, "a NUL byte"},
      {"a\\\0"s, "a NUL byte"},
  };
  for (const auto& c : cases) {
    // Names the input when a check fails, as these rows have no description.
    SCOPED_TRACE(c.in);
    Words words;
    std::string error;
    EXPECT_FALSE(SplitShellWords(c.in, &words, &error));
    EXPECT_EQ(error, c.error);
  }
}

// The words chosen are those that unquoted text would split, drop or refuse: an empty one, blanks,
// quotes, a newline and the characters a shell acts on.
TEST(QuoteShellWord, EveryWordComesBackAsItWas) {
  const Words words = {"", "plain", "a b", "it's", "''", "$HOME `id` | ; & # ~",
                       "back\\slash", "new\nline", "\"", "ünï"};
  std::string line;
  // The blank after each quoted word keeps neighbours apart; without it '' and 'plain' would glue
  // into one word. The one left at the end adds no word.
  for (const std::string& w : words) line += QuoteShellWord(w) + " ";
  Words back;
  std::string error;
  ASSERT_TRUE(SplitShellWords(line, &back, &error)) << error;
  EXPECT_EQ(back, words);
}

}  // namespace
