// The documentation of a program's options in the forms it is read in:
// the --help text and the readme (plain text in columns), and the manual
// page (roff). The options themselves live in each program's option table;
// this only formats what the table says.
#pragma once

#include <cstddef>
#include <string>

namespace velmo::docs {

// One option as documented.
struct OptionText {
  // How it is written, with its value: "--port N|auto", "-h, --help",
  // "--csq RSSI[,BER]". Names start with "-", values a program reads
  // literally are lower case or digits, values the user chooses (N, PATH)
  // are upper case.
  std::string synopsis;
  // What it does: plain sentences, no line breaks; "\n\n" between
  // paragraphs.
  const char* text;
};

// The options as "  SYNOPSIS   text" lines: the text wrapped to width
// columns from column (counted from 0), after the synopsis or, when the
// synopsis reaches that far, on the lines below it.
std::string PlainOptions(const OptionText* options, std::size_t count,
                         std::size_t column, std::size_t width = 79);

// text wrapped to width columns (a character each, whatever its UTF-8
// length), every line starting with indent spaces; a blank line between
// paragraphs.
std::string Wrap(const std::string& text, std::size_t indent, std::size_t width = 79);

// The options as the tagged paragraphs of a manual page's OPTIONS section
// (.TP): the synopsis with names and literal values in bold and the
// values to choose in italics, the text below it with option names in bold.
std::string RoffOptions(const OptionText* options, std::size_t count);

// A synopsis in roff fonts, as RoffOptions sets it, on one line; a
// bracketed group ("[--rate R]") is kept on one output line.
std::string RoffSynopsis(const std::string& synopsis);

// Running text for roff: backslashes escaped, option names (--name) in bold
// with minus signs and never hyphenated, a line never starting with a
// control character.
std::string RoffText(const std::string& text);

}  // namespace velmo::docs
