/*
 * Keeps a copy of a turn's lines while passing its events on to the console's, then writes the
 * copy to a new file when the turn ends. OpenLogging comes first and yields a TurnLogging; Logged
 * then wraps a console turn in a TurnLog that holds a copy of it. Text gathers in kept_ through
 * StatusChanged and Line until TurnEnded or Finish adds the outcome and Write sends it to the
 * LogFolder. That folder is only pointed to, so it must outlive the turns. A failure to open or
 * write becomes a warning on stderr, not an error for the caller.
 */
#include "cli/turn_log.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <utility>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>

#include "serial/safe_file.h"
#endif

#include "cli/console_output.h"

namespace velmo::cli {

using workbench::LineKind;

namespace {

void Warn(const std::string& text) {
  WriteConsoleText(ConsoleStream::kErr, "velmo-modem-config: warning: " + text + "\n");
}

// Compares byte ranges, so the locale has no say. A byte outside ASCII is refused, and LogStem
// turns each such byte into its own underscore.
bool SafeByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         c == '.' || c == '_' || c == '-';
}

// Empty text is not a number here, which sends LogStem to the port's name when no IMEI was read.
bool AllDigits(const std::string& text) {
  if (text.empty()) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

// Everything that ends a write short, one write after another.
bool WriteAll(int fd, const std::string& text, int* error) {
  std::size_t done = 0;
  while (done < text.size()) {
    // A write may take fewer bytes than asked, so done moves on by what was taken and the next
    // write starts there.
    const auto n = ::write(fd, text.data() + done, static_cast<unsigned>(text.size() - done));
    if (n < 0 && errno == EINTR) continue;
    // A return of 0 sets no errno, so it is reported as a full disk; going round again could loop
    // forever.
    if (n <= 0) {
      *error = n < 0 ? errno : ENOSPC;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

LogFolder::~LogFolder() {
  if (fd_ >= 0) ::close(fd_);
}

bool LogFolder::Open(const std::string& dir, std::string* warning) {
  const std::string why = "--log-dir " + dir + ": ";
  const std::string off = "; no transcript files are written";
  if (dir.empty()) {
    *warning = "--log-dir needs a folder" + off;
    return false;
  }
#ifdef _WIN32
  struct _stat st {};
  if (::_stat(dir.c_str(), &st) != 0 || !(st.st_mode & _S_IFDIR)) {
    *warning = why + (errno ? std::strerror(errno) : "not a folder") + off;
    return false;
  }
  open_ = true;  // no descriptor: the folder is named again for each file
#else
  // The folder itself is never reached through a link: a link is how a
  // transcript would be led where its owner did not mean it to go.
  std::string bare = dir;
  while (bare.size() > 1 && bare.back() == '/') bare.pop_back();
  struct stat st {};
  // The trailing slashes had to go first: lstat on "logs/" would resolve a link named logs, and
  // the link test below would see a plain folder.
  if (::lstat(bare.c_str(), &st) != 0) {
    *warning = why + std::strerror(errno) + off;
    return false;
  }
  if (S_ISLNK(st.st_mode)) {
    *warning = why + "a symbolic link, not followed" + off;
    return false;
  }
  serial::OpenedFile folder = serial::OpenFile(bare, serial::FileWant::kFolder);
  if (folder.fd < 0) {
    *warning = folder.why + off;
    return false;
  }
  serial::UniqueFd held(folder.fd);
  // From here the checks ask the open descriptor, not the path, so the folder checked is the one
  // files are made in, even if the path is renamed meanwhile.
  if (::fstat(held.Get(), &st) != 0 || st.st_uid != ::geteuid()) {
    *warning = why + "not your own folder (it belongs to uid " + std::to_string(st.st_uid) +
               ")" + off;
    return false;
  }
  // Making a file in a folder needs both write and search permission. AT_EACCESS asks for the
  // effective user, the same one the owner check compares.
  if (::faccessat(held.Get(), ".", W_OK | X_OK, AT_EACCESS) != 0) {
    *warning = why + std::strerror(errno) + off;
    return false;
  }
  // Handed over only after the last check; from then on the destructor closes it.
  fd_ = held.Release();
  open_ = true;
#endif
  dir_ = dir;
  return true;
}

bool LogFolder::Write(const std::string& stem, const std::string& text, std::string* path,
                      std::string* why) const {
  // Tries stem.log, then stem-2.log up to stem-99.log. Only a name already taken moves on to the
  // next; another error ends the search at once.
  for (int n = 1; n < 100; ++n) {
    const std::string name = stem + (n == 1 ? "" : "-" + std::to_string(n)) + ".log";
    *path = dir_ + (!dir_.empty() && dir_.back() == '/' ? "" : "/") + name;
#ifdef _WIN32
    const int fd = ::_open(path->c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY,
                           _S_IREAD | _S_IWRITE);
    const int error = errno;
#else
    // The file is made by name under fd_; on this branch *path serves only for messages.
    const serial::OpenedFile file = serial::CreateFolderEntry(fd_, name);
    const int fd = file.fd;
    const int error = file.error;
#endif
    if (fd < 0) {
      if (error == EEXIST) continue;
      *why = *path + ": " + std::strerror(error);
      return false;
    }
    int write_error = 0;
    const bool written = WriteAll(fd, text, &write_error);
    // Some write errors show up only at close, so its result counts too. When WriteAll has already
    // failed, its earlier error is the one kept.
    if (::close(fd) != 0 && written) write_error = errno;
    if (written && write_error == 0) return true;
    *why = *path + ": " + std::strerror(write_error);
    return false;
  }
  *why = *path + ": " + std::strerror(EEXIST);
  return false;
}

std::string FileTimeUtc(std::time_t t) {
  std::tm tm{};
#ifdef _WIN32
  gmtime_s(&tm, &t);
#else
  gmtime_r(&t, &tm);
#endif
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &tm);
  return text;
}

std::string LogStem(const std::string& imei, const std::string& label, std::time_t started) {
  std::string name;
  if (AllDigits(imei)) {
    name = imei;
  } else {
    // The name below /dev (pts/3: pts_3), a COM name without its \\.\, a
    // network port's host and port.
    std::string rest = label;
    // rfind with position 0 is a test for "starts with".
    for (const char* prefix : {"/dev/", "\\\\.\\"})
      if (rest.rfind(prefix, 0) == 0) rest.erase(0, std::string(prefix).size());
    const std::size_t scheme = rest.find("://");
    if (scheme != std::string::npos) rest.erase(0, scheme + 3);
    while (!rest.empty() && (rest[0] == '/' || rest[0] == '\\')) rest.erase(0, 1);
    // With the scheme cut off, "[::1]:4001?timeout=2" becomes "___1__4001_timeout_2", one
    // underscore for each byte replaced.
    for (char c : rest) name += SafeByte(c) ? c : '_';
    // Never a hidden file, nor "." or "..".
    if (name.empty() || name[0] == '.' || name[0] == '-') name.insert(0, "port_");
  }
  return name + "-" + FileTimeUtc(started);
}

// owned_ is declared before inner_ and so is initialised first, which lets inner_ take its
// pointer. Changing the order of the members would break this.
TurnLog::TurnLog(std::unique_ptr<workbench::TurnEvents> inner, std::string label,
                 const TurnLogging& logging)
    : owned_(std::move(inner)),
      inner_(owned_.get()),
      label_(std::move(label)),
      logging_(logging),
      started_(std::time(nullptr)) {}

// Here owned_ stays empty, and the caller must keep inner alive as long as this log.
TurnLog::TurnLog(workbench::TurnEvents& inner, std::string label, const TurnLogging& logging)
    : inner_(&inner), label_(std::move(label)), logging_(logging), started_(std::time(nullptr)) {}

void TurnLog::StatusChanged(const workbench::TurnStatus& status) {
  kept_ += ProgressLine(label_, status);
  inner_->StatusChanged(status);
}

void TurnLog::RunEnded(const config::RunResult& result) {
  explainer_.RunEnded(result);
  inner_->RunEnded(result);
}

void TurnLog::Line(LineKind kind, const std::string& text) {
  kept_ += ShownLine(kind, text) + explainer_.After(kind);
  // The transcript is asked for by --log-dir alone: stderr gets it only
  // with --verbose.
  if (kind != LineKind::kTranscript || logging_.verbose) inner_->Line(kind, text);
}

void TurnLog::TurnEnded(const workbench::TurnOutcome& outcome) {
  // The console's turn finishes first, so its output comes before a warning from Write.
  inner_->TurnEnded(outcome);
  if (outcome.known_modem) return;
  // RunAll and RunWatch pass every_turn as false, so their silent ports leave no file.
  if (outcome.result.found_rate == 0 && !logging_.every_turn) return;
  std::string end;
  // Cancelled is tested first, so a run cut short before an answer is not put down as "no modem
  // answered".
  if (outcome.cancelled)
    end = "interrupted" + workbench::WhereCutShort(outcome.last_step);
  else if (outcome.result.found_rate == 0)
    end = "no modem answered";
  else
    end = workbench::VerdictWord(outcome.row);
  kept_ += OpenHintLine(outcome);
  Write(outcome.imei, end);
}

void TurnLog::Finish(const workbench::Inspection& found) {
  std::string end;
  if (found.cancelled)
    end = "interrupted" + workbench::WhereCutShort(found.last_step);
  else if (found.probe.found_rate == 0)
    end = "no modem answered";
  else
    end = "inspected";
  // Without an answer the IMEI is passed as empty, and the file takes the port's name.
  Write(found.probe.found_rate != 0 ? found.check.imei : std::string(), end);
}

void TurnLog::Write(const std::string& imei, const std::string& outcome) {
  // Null when the folder could not be opened; OpenLogging has already warned about it.
  if (logging_.folder == nullptr) return;
  const std::string text = kept_ + "-- " + label_ + ": " + outcome + "\n";
  std::string path, why;
  if (!logging_.folder->Write(LogStem(imei, label_, started_), text, &path, &why))
    Warn("the transcript of " + label_ + " was not written whole: " + why);
}

std::unique_ptr<workbench::TurnEvents> SingleRunEvents::TurnStarted(
    const workbench::Candidate& candidate, workbench::CancelToken&) {
  return Logged(std::make_unique<ConsoleTurn>(candidate.label), candidate.label, logging);
}

std::unique_ptr<workbench::TurnEvents> Logged(std::unique_ptr<workbench::TurnEvents> inner,
                                              const std::string& label,
                                              const TurnLogging& logging) {
  if (!logging.asked) return inner;
  return std::make_unique<TurnLog>(std::move(inner), label, logging);
}

TurnLogging OpenLogging(const std::string& dir, bool verbose, bool every_turn,
                        LogFolder* folder) {
  TurnLogging logging;
  logging.verbose = verbose;
  logging.every_turn = every_turn;
  if (dir.empty()) return logging;
  // Set before Open is tried, so a folder that fails still keeps the transcript off stderr unless
  // verbose is set.
  logging.asked = true;
  std::string warning;
  if (folder->Open(dir, &warning))
    logging.folder = folder;
  else
    Warn(warning);
  return logging;
}

}  // namespace velmo::cli
