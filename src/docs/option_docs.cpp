/*
 * Formats option tables as column-aligned plain text or as roff for a manual page. On the plain
 * side, PlainOptions and Wrap split text into paragraphs and pass them to WrapInto, which tracks
 * the columns already used. On the roff side, RoffOptions joins RoffSynopsis and RoffText, which
 * both scan from left to right and ask OptionNameAt whether a name starts at the current byte.
 * Nothing is kept between calls.
 */
#include "docs/option_docs.h"

#include <vector>

namespace velmo::docs {

namespace {

bool IsUpper(char c) { return c >= 'A' && c <= 'Z'; }
bool IsLower(char c) { return c >= 'a' && c <= 'z'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsWordChar(char c) { return IsUpper(c) || IsLower(c) || IsDigit(c) || c == '_'; }

// The columns text[from, to) takes: a character each, however many bytes
// its UTF-8 form has.
std::size_t Columns(const std::string& text, std::size_t from, std::size_t to) {
  // UTF-8 continuation bytes have the form 10xxxxxx and are skipped, so a two-byte Cyrillic letter
  // adds one column.
  std::size_t n = 0;
  for (std::size_t i = from; i < to; ++i)
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) ++n;
  return n;
}

std::vector<std::string> Paragraphs(const std::string& text) {
  std::vector<std::string> out;
  std::size_t from = 0;
  for (;;) {
    const std::size_t at = text.find("\n\n", from);
    // The last piece is pushed before returning, so the result has at least one element: empty
    // text gives one empty paragraph.
    out.push_back(text.substr(from, at == std::string::npos ? std::string::npos : at - from));
    if (at == std::string::npos) return out;
    from = at + 2;
  }
}

// Appends one paragraph's words to out, whose last line already holds
// used columns; later lines start with indent spaces.
void WrapInto(std::string* out, std::size_t used, const std::string& paragraph,
              std::size_t indent, std::size_t width) {
  bool first_word = true;
  std::size_t i = 0;
  while (i < paragraph.size()) {
    while (i < paragraph.size() && paragraph[i] == ' ') ++i;
    std::size_t end = paragraph.find(' ', i);
    if (end == std::string::npos) end = paragraph.size();
    // Reached only when trailing spaces ran to the end of the paragraph, leaving no word.
    if (end == i) break;
    const std::size_t bytes = end - i;
    const std::size_t length = Columns(paragraph, i, end);
    // Every word but the first on a line also needs its separating space. With indent 2 and width
    // 12, "one two" ends at column 9 and "three" needs 6 more; 15 is over 12, so the line breaks.
    const std::size_t need = first_word ? length : length + 1;
    if (!first_word && used + need > width) {
      *out += '\n';
      out->append(indent, ' ');
      used = indent;
      // A word that opens a line is not tested against the width, so one longer than the line
      // overflows instead of being split.
      first_word = true;
    }
    if (!first_word) {
      *out += ' ';
      ++used;
    }
    out->append(paragraph, i, bytes);
    used += length;
    first_word = false;
    i = end;
  }
  *out += '\n';
}

// An option name at text[i] ("--name" or "-x" standing alone): its length,
// or 0.
std::size_t OptionNameAt(const std::string& text, std::size_t i) {
  if (text[i] != '-') return 0;
  // A hyphen inside a word starts no name, so "read-only" and "x-h" stay plain text.
  if (i > 0 && (IsWordChar(text[i - 1]) || text[i - 1] == '-')) return 0;
  std::size_t j = i + 1;
  if (j < text.size() && text[j] == '-') {
    ++j;
    if (j >= text.size() || !(IsLower(text[j]) || IsDigit(text[j]))) return 0;
    while (j < text.size() && (IsWordChar(text[j]) || text[j] == '-')) ++j;
    while (text[j - 1] == '-') --j;  // "--name-" ends a sentence, not a name
    return j - i;
  }
  // A short name is one letter with no word character after it: "-h," gives 2, "-ab" gives 0.
  if (j < text.size() && (IsLower(text[j]) || IsUpper(text[j])) &&
      (j + 1 == text.size() || !IsWordChar(text[j + 1])))
    return 2;
  return 0;
}

// An option name in roff: minus signs.
std::string RoffName(const std::string& name) {
  std::string out;
  for (char c : name) {
    // A bare hyphen in roff may be set as a typographic hyphen, which cannot be pasted into a
    // shell as an option; the escape gives a minus sign.
    if (c == '-') out += "\\-";
    else out += c;
  }
  return out;
}

}  // namespace

std::string Wrap(const std::string& text, std::size_t indent, std::size_t width) {
  std::string out;
  for (const std::string& paragraph : Paragraphs(text)) {
    // WrapInto has already ended the previous line, so this one newline makes the blank line
    // between paragraphs.
    if (!out.empty()) out += '\n';
    out.append(indent, ' ');
    WrapInto(&out, indent, paragraph, indent, width);
  }
  return out;
}

std::string PlainOptions(const OptionText* options, std::size_t count,
                         std::size_t column, std::size_t width) {
  std::string out;
  for (std::size_t n = 0; n < count; ++n) {
    std::string line = "  ";
    line += options[n].synopsis;
    // The extra 1 keeps at least one space before the text. With column 17, "  --port N|auto"
    // takes 15 columns and fits, while "  --exit-on-stdin-eof" takes 21 and gets its own line.
    if (Columns(line, 0, line.size()) + 1 > column) {
      out += line + "\n";
      line.assign(column, ' ');
    } else {
      line.append(column - Columns(line, 0, line.size()), ' ');
    }
    out += line;
    bool first = true;
    for (const std::string& paragraph : Paragraphs(options[n].text)) {
      // The first paragraph starts after the synopsis or the padding already written; later ones
      // need their own padding. Unlike Wrap, no blank line separates them.
      if (!first) out.append(column, ' ');
      WrapInto(&out, column, paragraph, column, width);
      first = false;
    }
  }
  return out;
}

std::string RoffSynopsis(const std::string& synopsis) {
  std::string out;
  std::size_t i = 0;
  int depth = 0;  // of [ ]: a bracketed group is never broken across lines
  while (i < synopsis.size()) {
    const char c = synopsis[i];
    // The depth changes before the character is written, so spaces inside brackets see a depth
    // above 0 and become unbreakable. A stray "]" cannot take it below 0.
    if (c == '[') ++depth;
    if (c == ']' && depth > 0) --depth;
    std::size_t j = i;
    // Names are tried first, because a leading hyphen would otherwise fall through to the
    // single-character branch and lose its bold.
    if (const std::size_t n = OptionNameAt(synopsis, i)) {
      out += "\\fB" + RoffName(synopsis.substr(i, n)) + "\\fR";
      i += n;
    } else if (IsUpper(c)) {
      while (j < synopsis.size() && (IsUpper(synopsis[j]) || IsDigit(synopsis[j]) ||
                                     synopsis[j] == '_'))
        ++j;
      out += "\\fI" + synopsis.substr(i, j - i) + "\\fR";
      i = j;
    } else if (IsLower(c) || IsDigit(c)) {
      // Hyphens stay within a literal, as in "velmo-x". A dot joins only when a word character
      // follows, so a trailing "..." remains plain.
      while (j < synopsis.size() && (IsWordChar(synopsis[j]) || synopsis[j] == '-' ||
                                     (synopsis[j] == '.' && j + 1 < synopsis.size() &&
                                      IsWordChar(synopsis[j + 1]))))
        ++j;
      out += "\\fB" + synopsis.substr(i, j - i) + "\\fR";
      i = j;
    } else {
      if (c == '\\') out += "\\e";
      else if (c == '-') out += "\\-";
      else if (c == ' ' && depth > 0) out += "\\ ";
      else out += c;
      ++i;
    }
  }
  return out;
}

std::string RoffText(const std::string& text) {
  std::string out;
  bool line_start = true;
  // Where the word being written began in out, and whether it is already
  // kept from hyphenation: a word with an option name in it ("(--all),")
  // gets \% at its start.
  std::size_t word_start = 0;
  bool word_kept = false;
  for (std::size_t i = 0; i < text.size();) {
    // Must come before the single newline case, or the paragraph break would be copied as a blank
    // line instead of an .IP request.
    if (text.compare(i, 2, "\n\n") == 0) {
      out += "\n.IP\n";
      i += 2;
      line_start = true;
      word_start = out.size();
      word_kept = false;
      continue;
    }
    const char c = text[i];
    // The zero-width \& stops roff from reading a leading dot or apostrophe as a request.
    if (line_start && (c == '.' || c == '\'')) out += "\\&";
    line_start = false;
    if (const std::size_t n = OptionNameAt(text, i)) {
      // The mark goes in where the word began, not where the name does: "(--list-ports)." gets it
      // before the parenthesis. The flag prevents a second mark when one word holds two names.
      if (!word_kept) out.insert(word_start, "\\%");
      word_kept = true;
      out += "\\fB" + RoffName(text.substr(i, n)) + "\\fR";
      i += n;
      continue;
    }
    if (c == '\\') out += "\\e";
    else if (c == '\n') {
      out += '\n';
      line_start = true;
    } else out += c;
    if (c == ' ' || c == '\n') {
      // Taken after the separator was appended, so a later insertion lands at the first byte of
      // the next word.
      word_start = out.size();
      word_kept = false;
    }
    ++i;
  }
  return out;
}

std::string RoffOptions(const OptionText* options, std::size_t count) {
  std::string out;
  for (std::size_t n = 0; n < count; ++n) {
    out += ".TP\n";
    // .TP takes the next input line as its tag, so the synopsis must stay on one line.
    out += RoffSynopsis(options[n].synopsis) + "\n";
    out += RoffText(options[n].text) + "\n";
  }
  return out;
}

}  // namespace velmo::docs
