// --export-csv REPORT: the report as CSV on stdout, for the office's
// spreadsheet.
#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <string>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>

#include "serial/safe_file.h"
#endif

#include "cli/console_output.h"
#include "cli/exit_status.h"
#include "cli/modes.h"
#include "cli/report_csv.h"

namespace velmo::cli {

namespace {

// The whole file; false with the reason. Read as the report is written:
// a regular file only, never a pipe that would hold the export.
bool ReadReport(const std::string& path, std::string* text, std::string* why) {
#ifdef _WIN32
  const int fd = ::_open(path.c_str(), _O_RDONLY | _O_BINARY);
  if (fd < 0) {
    *why = path + ": " + std::strerror(errno);
    return false;
  }
#else
  const serial::OpenedFile file = serial::OpenFile(path, serial::FileWant::kRead);
  if (file.fd < 0) {
    *why = file.why;
    return false;
  }
  const int fd = file.fd;
#endif
  char buffer[16384];
  for (;;) {
    const auto n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      *why = path + ": " + std::strerror(errno);
      ::close(fd);
      return false;
    }
    text->append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return true;
}

}  // namespace

int RunExportCsv(const CliOptions& options) {
  std::string text, why;
  if (!ReadReport(options.export_csv, &text, &why)) {
    WriteConsoleText(ConsoleStream::kErr, "velmo-modem-config: cannot read the report " + why + "\n");
    return kUsageStatus;
  }
  const CsvExport exported = ReportToCsv(text);
  WriteConsoleText(ConsoleStream::kOut, exported.csv);
  for (const SkippedLine& line : exported.skipped)
    WriteConsoleText(ConsoleStream::kErr, "velmo-modem-config: warning: " + options.export_csv +
                                              ", line " + std::to_string(line.number) + ": " +
                                              line.why + ", skipped\n");
  return ExitStatusOfExport(exported.skipped.size());
}

}  // namespace velmo::cli
