// velmo-modem-config: the modem configuration run from a console.
//
// Ctrl+C keeps its default: the process ends and the system closes the port.
#include <memory>
#include <string>
#include <vector>

#include "cli/cli_options.h"
#include "cli/console_output.h"
#include "cli/console_ui.h"
#include "cli/transcript_serial_ops.h"
#include "config/modem_config.h"
#include "serial/serial_ops.h"

#ifndef _WIN32
#include "serial/posix_serial_ops.h"
#endif

namespace {

#ifdef _WIN32
constexpr bool kDeviceSupported = false;
#else
constexpr bool kDeviceSupported = true;
#endif

std::unique_ptr<ISerialOps> MakePortOps(const CliOptions& options) {
#ifdef _WIN32
  (void)options;  // ports are named by number only
  return MakeNativeSerialOps();
#else
  auto ops = std::make_unique<CPosixSerialOps>();
  if (!options.device.empty() && options.port_index >= 0)
    ops->BindPort(static_cast<BYTE>(options.port_index + 1), options.device);
  return ops;
#endif
}

std::string PortLabel(const CliOptions& options) {
  std::string label = "COM" + std::to_string(options.port);
  if (!options.device.empty()) label += " (" + options.device + ")";
  return label;
}

}  // namespace

int main(int argc, char** argv) {
  CliOptions options;
  std::string error;
  if (!ParseCliOptions(std::vector<std::string>(argv + 1, argv + argc),
                       kDeviceSupported, &options, &error)) {
    WriteConsoleText(ConsoleStream::kErr, "velmo-modem-config: " + error +
                                              "\n" + kCliUsage +
                                              "Try --help for more.\n");
    return CConsoleUi::kExitUsage;
  }
  if (options.help) {
    WriteConsoleText(ConsoleStream::kOut, kCliHelp);
    return 0;
  }
  if (options.version) {
    WriteConsoleText(ConsoleStream::kOut, kCliVersion);
    return 0;
  }

  std::unique_ptr<ISerialOps> port_ops = MakePortOps(options);
  std::unique_ptr<ISerialOps> transcript;
  if (options.verbose)
    transcript = std::make_unique<CTranscriptSerialOps>(
        *port_ops, [](const std::string& line) {
          WriteConsoleText(ConsoleStream::kErr, line);
        });
  ISerialOps& ops = transcript ? *transcript : *port_ops;

  CConsoleUi ui(options.port_index, options.rate_index, PortLabel(options));
  RunModemConfiguration(ui, ops, &ui);
  return ui.ExitStatus();
}
