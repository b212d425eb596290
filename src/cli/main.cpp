// velmo-modem-config: the modem configuration run from a console.
//
// The command line picks a mode; each mode lives in its own file.
#include <string>
#include <vector>

#include "cli/cli_options.h"
#include "cli/console_colour.h"
#include "cli/console_output.h"
#include "cli/exit_status.h"
#include "cli/interrupt.h"
#include "cli/modes.h"
#include "cli/port_list_json.h"
#include "cli/standard_streams.h"
#include "ports/port_list.h"
#include "ports/port_list_format.h"

namespace {

#ifdef _WIN32
constexpr bool kWindows = true;
#else
constexpr bool kWindows = false;
#endif

using namespace velmo::cli;

// Before the token below, whose pipe would otherwise be made as a closed
// stdin or stdout (a definition's initializers run in the order written).
const bool g_standard_streams = velmo::cli::MakeSureOfStandardStreams();

// The engine's token, cancelled by Ctrl+C, SIGTERM and SIGHUP; for as long
// as the process lives, as the signal handler that trips it.
velmo::workbench::CancelToken g_cancel;

// Colour for the modes that show verdicts; stdout stays plain where it
// carries JSON or CSV.
void ChooseColour(const velmo::cli::CliOptions& options) {
  using velmo::cli::CliMode;
  if (options.mode == CliMode::kHelp || options.mode == CliMode::kVersion ||
      options.mode == CliMode::kListPorts || options.mode == CliMode::kExportCsv)
    return;
  const auto choice = options.color == velmo::cli::CliOptions::Color::kAlways
                          ? velmo::cli::ColourChoice::kAlways
                      : options.color == velmo::cli::CliOptions::Color::kNever
                          ? velmo::cli::ColourChoice::kNever
                          : velmo::cli::ColourChoice::kAuto;
  velmo::cli::UseConsoleColour(choice, !options.json);
}

int Dispatch(const velmo::cli::CliOptions& options, velmo::workbench::CancelToken& cancel) {
  ChooseColour(options);
  switch (options.mode) {
    case velmo::cli::CliMode::kHelp:
      velmo::cli::WriteConsoleText(velmo::cli::ConsoleStream::kOut, velmo::cli::CliHelp());
      return kSuccessStatus;
    case velmo::cli::CliMode::kVersion:
      velmo::cli::WriteConsoleText(velmo::cli::ConsoleStream::kOut, velmo::cli::kCliVersion);
      return kSuccessStatus;
    case velmo::cli::CliMode::kConfigure:
      return RunConfigureOne(options, cancel);
    case velmo::cli::CliMode::kListPorts:
      // Listing opens no port: what the system knows is all there is.
      velmo::cli::WriteConsoleText(velmo::cli::ConsoleStream::kOut, options.json ? PortListJson(velmo::ports::ListSerialPorts())
                                                         : velmo::ports::FormatPortList(velmo::ports::ListSerialPorts()));
      return kSuccessStatus;
    case velmo::cli::CliMode::kAuto:
      return RunAuto(options, cancel);
    case velmo::cli::CliMode::kInspect:
      return RunInspect(options, cancel);
    case velmo::cli::CliMode::kAll:
      return RunAll(options, cancel);
    case velmo::cli::CliMode::kWatch:
      return RunWatch(options, cancel);
    case velmo::cli::CliMode::kExportCsv:
      return RunExportCsv(options);
    case velmo::cli::CliMode::kPlan:
      return RunPlan(options, cancel);
  }
  return kUsageStatus;
}

}  // namespace

int main(int argc, char** argv) {
  (void)g_standard_streams;
  velmo::cli::InstallSignalHandlers(&g_cancel);
  velmo::cli::CliOptions options;
  std::string error;
  if (!velmo::cli::ParseCliOptions(std::vector<std::string>(argv + 1, argv + argc),
                       kWindows, &options, &error)) {
    velmo::cli::WriteConsoleText(velmo::cli::ConsoleStream::kErr, "velmo-modem-config: " + error +
                                              "\n" + velmo::cli::CliUsage() +
                                              "Try --help for more.\n");
    return kUsageStatus;
  }
  // The profile before the PINs and any port: a file refused sends
  // nothing to any modem, and asks for no PIN.
  if (!velmo::cli::LoadSettingsProfile(&options, &error)) {
    velmo::cli::WriteConsoleText(velmo::cli::ConsoleStream::kErr,
                                 "velmo-modem-config: " + error + "\n");
    return kUsageStatus;
  }
  // The PINs before any port is looked at: a PIN file refused runs nothing.
  if (!velmo::cli::LoadPins(&options, &error)) {
    // Ctrl+C at the PIN's prompt ends the program as a signal does.
    if (const int sig = velmo::cli::ReceivedSignal()) return velmo::cli::InterruptedStatus(sig);
    velmo::cli::WriteConsoleText(velmo::cli::ConsoleStream::kErr,
                                 "velmo-modem-config: " + error + "\n");
    return kUsageStatus;
  }
  int status = Dispatch(options, g_cancel);
  const std::string output_error = velmo::cli::OutputError();
  if (!output_error.empty()) {
    velmo::cli::WriteConsoleText(velmo::cli::ConsoleStream::kErr,
                     "velmo-modem-config: cannot write the output: " +
                         output_error + "\n");
    if (status == kSuccessStatus) status = kFailedStatus;
  }
  velmo::cli::ConsoleFinished();
  return status;
}
