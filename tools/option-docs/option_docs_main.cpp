// velmo-option-docs TEMPLATE OUT: fills a manual page or readme template
// from the programs' option tables, at build time.
// velmo-option-docs --list sim|config: the table as it stands, one option a
// line, its synopsis and its text apart by a tab, for the documentation test.
//
// A template holds markers, each alone in its own line or inside one:
//   @VELMO_VERSION_DISPLAY@  the version as shown (1.01)
//   @SIM_OPTIONS@            velmo-modem-sim's options, as manual-page roff
//   @CONFIG_SYNOPSIS@        velmo-modem-config's usage line of each mode, roff
//   @CONFIG_OPTIONS@         velmo-modem-config's options, roff
//   @CONFIG_USAGE_TEXT@      the usage lines as plain text, for the Windows
//                            console (velmo-modem-config.exe)
//   @CONFIG_OPTIONS_TEXT@    the options as plain text, as --help shows them
// Any other @NAME@ is an error, so that a misspelt marker is not shipped.
#include <cctype>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cli_options.h"
#include "docs/option_docs.h"
#include "sim_options.h"
#include "velmo_version.h"

namespace {

std::string SimOptionsRoff() {
  std::string out;
  for (const velmo::sim::SimOptionGroupText& group : velmo::sim::SimOptionGroups()) {
    if (*group.title) {
      out += ".SS " + std::string(group.title) + "\n";
      out += velmo::docs::RoffText(group.intro) + "\n";
    }
    const auto options = velmo::sim::SimOptionTexts(group.group);
    out += velmo::docs::RoffOptions(options.data(), options.size());
  }
  return out;
}

std::string ConfigSynopsisRoff() {
  std::string out;
  for (const std::string& line : velmo::cli::CliUsageLines()) {
    if (!out.empty()) out += ".br\n";
    out += velmo::docs::RoffSynopsis(line) + "\n";
  }
  return out;
}

std::string ConfigOptionsRoff() {
  const auto options = velmo::cli::CliOptionTexts();
  return velmo::docs::RoffOptions(options.data(), options.size());
}

// Each usage line as the Windows console runs it, wrapped with its
// continuation lines indented below the program's name.
std::string ConfigUsageText() {
  std::string out;
  for (std::string line : velmo::cli::CliUsageLines()) {
    line.replace(0, std::string("velmo-modem-config").size(), "velmo-modem-config.exe");
    // A bracketed group stays on one line: its spaces are held while the
    // line is wrapped.
    int depth = 0;
    for (char& c : line) {
      if (c == '[') ++depth;
      if (c == ']') --depth;
      if (c == ' ' && depth > 0) c = '\x01';
    }
    std::string wrapped = velmo::docs::Wrap(line, 8, 78);
    for (char& c : wrapped)
      if (c == '\x01') c = ' ';
    out += "    " + wrapped.substr(8);
  }
  return out;
}

std::string ConfigOptionsText() {
  const auto options = velmo::cli::CliOptionTexts();
  return velmo::docs::PlainOptions(options.data(), options.size(), 24, 78);
}

// The text of each marker; a trailing newline is dropped where the marker
// stands alone in its line, so that the template's line break ends it.
std::map<std::string, std::string> Markers() {
  return {
      {"VELMO_VERSION_DISPLAY", VELMO_VERSION_DISPLAY},
      {"SIM_OPTIONS", SimOptionsRoff()},
      {"CONFIG_SYNOPSIS", ConfigSynopsisRoff()},
      {"CONFIG_OPTIONS", ConfigOptionsRoff()},
      {"CONFIG_USAGE_TEXT", ConfigUsageText()},
      {"CONFIG_OPTIONS_TEXT", ConfigOptionsText()},
  };
}

bool Fill(const std::string& text, std::string* out, std::string* error) {
  const auto markers = Markers();
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t at = text.find('@', i);
    if (at == std::string::npos) {
      out->append(text, i, std::string::npos);
      break;
    }
    out->append(text, i, at - i);
    std::size_t end = at + 1;
    while (end < text.size() && (std::isupper(static_cast<unsigned char>(text[end])) ||
                                 text[end] == '_'))
      ++end;
    if (end == at + 1 || end >= text.size() || text[end] != '@') {
      *out += '@';  // an @ of the text itself
      i = at + 1;
      continue;
    }
    const std::string name = text.substr(at + 1, end - at - 1);
    const auto found = markers.find(name);
    if (found == markers.end()) {
      *error = "unknown marker @" + name + "@";
      return false;
    }
    std::string value = found->second;
    const bool line_ends = end + 1 >= text.size() || text[end + 1] == '\n';
    if (line_ends && !value.empty() && value.back() == '\n') value.pop_back();
    *out += value;
    i = end + 1;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--list") {
    std::vector<velmo::docs::OptionText> options;
    if (std::string(argv[2]) == "sim") {
      for (const velmo::sim::SimOptionGroupText& group : velmo::sim::SimOptionGroups())
        for (const velmo::docs::OptionText& option : velmo::sim::SimOptionTexts(group.group))
          options.push_back(option);
    } else if (std::string(argv[2]) == "config") {
      options = velmo::cli::CliOptionTexts();
    } else {
      std::fprintf(stderr, "velmo-option-docs: --list sim or --list config\n");
      return 2;
    }
    for (const velmo::docs::OptionText& option : options)
      std::printf("%s\t%s\n", option.synopsis.c_str(), option.text ? option.text : "");
    return 0;
  }
  if (argc != 3) {
    std::fprintf(stderr, "usage: velmo-option-docs TEMPLATE OUT | --list sim|config\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  if (!in) {
    std::fprintf(stderr, "velmo-option-docs: cannot read %s\n", argv[1]);
    return 1;
  }
  std::string out, error;
  if (!Fill(text.str(), &out, &error)) {
    std::fprintf(stderr, "velmo-option-docs: %s: %s\n", argv[1], error.c_str());
    return 1;
  }
  std::ofstream file(argv[2], std::ios::binary | std::ios::trunc);
  file << out;
  file.close();
  if (!file) {
    std::fprintf(stderr, "velmo-option-docs: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
