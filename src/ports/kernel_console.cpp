#include "ports/kernel_console.h"

#include <cstdio>

namespace velmo::ports {

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// A kernel name is a plain device name: anything else in these files is
// not one (and is not looked for among the ports).
bool IsDeviceName(const std::string& word) {
  if (word.empty() || word.size() > 64) return false;
  for (char c : word) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '_' || c == '-' || c == '.';
    if (!ok) return false;
  }
  return true;
}

#ifndef _WIN32
std::string FileText(const std::string& path) {
  std::string text;
  if (path.empty()) return text;
  std::FILE* f = std::fopen(path.c_str(), "r");
  if (f == nullptr) return text;
  char buf[1024];
  std::size_t n;
  // Both files are a few lines; more than this is not one of them.
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0 && text.size() < 65536) text.append(buf, n);
  std::fclose(f);
  return text;
}
#endif

}  // namespace

std::set<std::string> ConsoleNamesFromProcConsoles(const std::string& text) {
  // "ttyS0                -W- (EC p a)    4:64": the name, padded, then flags.
  std::set<std::string> names;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::size_t i = start;
    while (i < end && IsSpace(text[i])) ++i;
    std::size_t j = i;
    while (j < end && !IsSpace(text[j])) ++j;
    const std::string word = text.substr(i, j - i);
    if (IsDeviceName(word)) names.insert(word);
    start = end + 1;
  }
  return names;
}

std::set<std::string> ConsoleNamesFromActive(const std::string& text) {
  // "tty0 ttyS0\n"
  std::set<std::string> names;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && IsSpace(text[i])) ++i;
    std::size_t j = i;
    while (j < text.size() && !IsSpace(text[j])) ++j;
    const std::string word = text.substr(i, j - i);
    if (IsDeviceName(word)) names.insert(word);
    i = j;
  }
  return names;
}

std::set<std::string> KernelConsoles(const ConsoleSources& sources) {
#ifdef _WIN32
  (void)sources;
  return {};
#else
  std::set<std::string> names = ConsoleNamesFromProcConsoles(FileText(sources.proc_consoles));
  for (const std::string& name : ConsoleNamesFromActive(FileText(sources.sysfs_active)))
    names.insert(name);
  return names;
#endif
}

}  // namespace velmo::ports
