// A command line given as one string, split into words as a POSIX shell
// splits them, for a program that is then run without a shell.
//
// Quoting is the shell's: '...' takes everything as it is; "..." too, but
// for \" \\ \$ \` and a backslash-newline; outside quotes a backslash takes
// the next character as it is, and spaces, tabs and newlines end a word.
// '' and "" are an empty word. Nothing is expanded: no variables, no
// commands, no ~, no globs (* ? [ are plain characters). What a shell would
// give another meaning that no word can carry here -- $ and ` outside
// single quotes, | & ; < > ( ) outside quotes, # or ~ beginning a word --
// is refused rather than passed on as text the user may have meant for a
// shell to read.
#pragma once

#include <string>
#include <vector>

namespace velmo::base {

// The words of `text`; false with *error ("an unterminated single quote")
// when it cannot be split so. No words at all is not an error here.
bool SplitShellWords(const std::string& text, std::vector<std::string>* words,
                     std::string* error);

// The word quoted so that SplitShellWords gives it back as it is.
std::string QuoteShellWord(const std::string& word);

}  // namespace velmo::base
