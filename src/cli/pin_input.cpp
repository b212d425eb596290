/*
 * Fills a PinSource from a file, or from one PIN typed at the terminal, and hands it to the
 * options as a shared pointer. LoadPins picks the reader and changes the options once that reader
 * has succeeded; with neither option given it does nothing and reports success. Both readers
 * gather raw bytes in a Secret, so that each return wipes them, and pass them on with a length, as
 * no terminating zero is stored. The reader's error text says what is wrong, and LoadPins puts the
 * option's name in front.
 */
#include "cli/pin_input.h"

#include <cstring>
#include <memory>

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#endif

#include "cli/cli_options.h"
#include "cli/console_output.h"

namespace velmo::cli {

namespace {

using config::sim::Pin;
using config::sim::PinSource;
using config::sim::Wipe;

// A PIN file holds a batch of cards, a few dozen bytes each.
constexpr std::size_t kMaxPinFile = 64 * 1024;

// Bytes that may hold PINs, wiped when they go.
struct Secret {
  explicit Secret(std::size_t n) : bytes(new char[n]), size(n) {}
  // The body runs before the members are destroyed, so the buffer is still allocated when it is
  // wiped.
  ~Secret() { Wipe(bytes.get(), size); }
  std::unique_ptr<char[]> bytes;
  std::size_t size;
};

#ifndef _WIN32
// Octal permission bits for a message: a regular file's 0100644 & 07777 gives "0644".
std::string ModeText(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}
#endif

}  // namespace

bool LoadPinFile(const std::string& path, PinSource* out, std::string* error) {
  // One byte over the limit tells a full file from one too large: 65536 bytes pass, while a length
  // of 65537 ends the loop and is refused below.
  Secret text(kMaxPinFile + 1);
  std::size_t length = 0;
#ifdef _WIN32
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    *error = "cannot open it (error " + std::to_string(GetLastError()) + ")";
    return false;
  }
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(file, text.bytes.get() + length,
                  static_cast<DWORD>(text.size - length), &got, nullptr)) {
      CloseHandle(file);
      *error = "cannot read it (error " + std::to_string(GetLastError()) + ")";
      return false;
    }
    if (got == 0) break;
    length += got;
    if (length > kMaxPinFile) break;
  }
  CloseHandle(file);
#else
  // Not through a link: the file the checks below look at is the one named.
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    *error = errno == ELOOP ? "is a symbolic link; name the file itself, which must be yours"
                            : std::string("cannot open it: ") + std::strerror(errno);
    return false;
  }
  struct stat st {};
  std::string refusal;
  // Asked of the open descriptor, not the path, so the file checked is the file read even if the
  // name is moved meanwhile. O_NONBLOCK lets a FIFO open without waiting for a writer, and the
  // next test refuses it.
  if (fstat(fd, &st) != 0) {
    refusal = std::string("cannot look at it: ") + std::strerror(errno);
  } else if (!S_ISREG(st.st_mode)) {
    refusal = "is not a regular file";
  } else if (st.st_uid != geteuid()) {
    refusal = "belongs to another user (uid " + std::to_string(st.st_uid) +
              "); a PIN file must be yours";
  } else if ((st.st_mode & 077) != 0) {
    // Any bit for group or others is enough: 0640 & 077 leaves 040, while 0600 and 0400 leave 0.
    refusal = "can be read or changed by others than you (mode " + ModeText(st.st_mode) +
              "); make it yours alone: chmod 600 " + path;
  }
  if (refusal.empty()) {
    for (;;) {
      const ssize_t got = read(fd, text.bytes.get() + length, text.size - length);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) {
        refusal = std::string("cannot read it: ") + std::strerror(errno);
        break;
      }
      if (got == 0) break;
      length += static_cast<std::size_t>(got);
      if (length > kMaxPinFile) break;
    }
  }
  close(fd);
  if (!refusal.empty()) {
    *error = refusal;
    return false;
  }
#endif
  if (length > kMaxPinFile) {
    *error = "is larger than 64 KiB: not a PIN file";
    return false;
  }
  return PinSource::Parse(text.bytes.get(), length, out, error);
}

bool AskPin(PinSource* out, std::string* error) {
  // Longer than the 8 digits a PIN may have, so an overlong line is refused by Set instead of
  // being cut to a valid PIN.
  Secret typed(32);
  std::size_t length = 0;
#ifdef _WIN32
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  if (in == INVALID_HANDLE_VALUE || !GetConsoleMode(in, &mode)) {
    *error = "needs a console on standard input (give --pin-file for a batch)";
    return false;
  }
  WriteConsoleText(ConsoleStream::kErr, "SIM PIN: ");
  SetConsoleMode(in, (mode | ENABLE_LINE_INPUT) & ~static_cast<DWORD>(ENABLE_ECHO_INPUT));
  char c = 0;
  DWORD got = 0;
  while (ReadConsoleA(in, &c, 1, &got, nullptr) && got == 1 && c != '\n') {
    if (c != '\r' && length < typed.size) typed.bytes[length++] = c;
  }
  Wipe(&c, 1);
  SetConsoleMode(in, mode);
#else
  struct termios saved {};
  if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &saved) != 0) {
    *error = "needs a terminal on standard input (give --pin-file for a batch)";
    return false;
  }
  WriteConsoleText(ConsoleStream::kErr, "SIM PIN: ");
  struct termios quiet = saved;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  // With ECHO off, ECHONL still shows the Enter key's newline, so later output starts on its own
  // line.
  quiet.c_lflag |= ECHONL;
  tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  char c = 0;
  for (;;) {
    const ssize_t got = read(STDIN_FILENO, &c, 1);
    if (got < 0 && errno == EINTR) break;  // a signal: the run ends anyway
    if (got <= 0 || c == '\n') break;
    if (c != '\r' && length < typed.size) typed.bytes[length++] = c;
  }
  Wipe(&c, 1);
  // Restored before the PIN is judged, so a refused PIN also leaves the terminal echoing.
  tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
#endif
  Pin pin;
  if (!pin.Set(typed.bytes.get(), length)) {
    *error = "the PIN typed is not 4 to 8 digits";
    return false;
  }
  *out = PinSource::One(std::move(pin));
  return true;
}

bool LoadPins(CliOptions* o, std::string* error) {
  if (o->pin_file.empty() && !o->ask_pin) return true;
  auto pins = std::make_shared<PinSource>();
  std::string why;
  // With both options set, the prompt wins and the file is not opened.
  const bool ok = o->ask_pin ? AskPin(pins.get(), &why) : LoadPinFile(o->pin_file, pins.get(), &why);
  if (!ok) {
    *error = (o->ask_pin ? std::string("--ask-pin") : "--pin-file " + o->pin_file) + ": " + why;
    return false;
  }
  o->pins = std::move(pins);
  return true;
}

}  // namespace velmo::cli
