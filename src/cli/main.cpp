// velmo-modem-config: the modem configuration run from a console.
//
// The command line picks a mode; each mode lives in its own file.
#include <string>
#include <vector>

#include "cli/cli_options.h"
#include "cli/console_output.h"
#include "cli/exit_status.h"
#include "cli/interrupt.h"
#include "cli/modes.h"
#include "cli/port_list_json.h"
#include "ports/port_list.h"
#include "ports/port_list_format.h"

namespace {

#ifdef _WIN32
constexpr bool kWindows = true;
#else
constexpr bool kWindows = false;
#endif

using namespace velmo::cli;

// The engine's token, cancelled by Ctrl+C, SIGTERM and SIGHUP; for as long
// as the process lives, as the signal handler that trips it.
velmo::workbench::CancelToken g_cancel;

int Dispatch(const CliOptions& options, velmo::workbench::CancelToken& cancel) {
  switch (options.mode) {
    case CliMode::kHelp:
      WriteConsoleText(ConsoleStream::kOut, CliHelp());
      return kSuccessStatus;
    case CliMode::kVersion:
      WriteConsoleText(ConsoleStream::kOut, kCliVersion);
      return kSuccessStatus;
    case CliMode::kConfigure:
      return RunConfigureOne(options, cancel);
    case CliMode::kListPorts:
      // Listing opens no port: what the system knows is all there is.
      WriteConsoleText(ConsoleStream::kOut, options.json ? PortListJson(ListSerialPorts())
                                                         : FormatPortList(ListSerialPorts()));
      return kSuccessStatus;
    case CliMode::kAuto:
      return RunAuto(options, cancel);
    case CliMode::kInspect:
      return RunInspect(options, cancel);
    case CliMode::kAll:
      return RunAll(options, cancel);
    case CliMode::kWatch:
      return RunWatch(options, cancel);
  }
  return kUsageStatus;
}

}  // namespace

int main(int argc, char** argv) {
  cli_interrupt::Install(&g_cancel);
  CliOptions options;
  std::string error;
  if (!ParseCliOptions(std::vector<std::string>(argv + 1, argv + argc),
                       kWindows, &options, &error)) {
    WriteConsoleText(ConsoleStream::kErr, "velmo-modem-config: " + error +
                                              "\n" + CliUsage() +
                                              "Try --help for more.\n");
    return kUsageStatus;
  }
  int status = Dispatch(options, g_cancel);
  const std::string output_error = OutputError();
  if (!output_error.empty()) {
    WriteConsoleText(ConsoleStream::kErr,
                     "velmo-modem-config: cannot write the output: " +
                         output_error + "\n");
    if (status == kSuccessStatus) status = kFailedStatus;
  }
  cli_interrupt::Finished();
  return status;
}
