#include "cli/console_ui.h"

#include <utility>

#include "cli/console_output.h"
#include "config/texts.h"

std::string FormatBox(const std::string& caption, const std::string& text) {
  if (caption.empty()) return text + "\n";
  return "[" + caption + "] " + text + "\n";
}

CConsoleUi::CConsoleUi(int port_index, int rate_index, std::string port_label)
    : m_portIndex(port_index),
      m_rateIndex(rate_index),
      m_portLabel(std::move(port_label)) {}

void CConsoleUi::DoWaitCursor(int nCode) {
  if (nCode > 0) m_started = true;
}

void CConsoleUi::ShowError(const std::string& text) {
  WriteConsoleText(ConsoleStream::kErr,
                   FormatBox(config_text::kErrorCaption, text));
  // The run checks the selections before it switches the cursor on, so an
  // error without the cursor is one of those two texts.
  m_status = m_started ? kExitFailed : kExitUsage;
}

void CConsoleUi::ShowAdvisory(const std::string& text) {
  WriteConsoleText(ConsoleStream::kOut,
                   FormatBox(config_text::kAdvisoryCaption, text));
}

void CConsoleUi::ShowSuccess(const std::string& text) {
  WriteConsoleText(ConsoleStream::kOut,
                   FormatBox(config_text::kSuccessCaption, text));
  m_status = kExitSuccess;
}

void CConsoleUi::OnProbeRate(unsigned long rate) {
  WriteConsoleText(ConsoleStream::kErr, "-- looking for the modem on " +
                                            m_portLabel + " at " +
                                            std::to_string(rate) + " bit/s\n");
}

void CConsoleUi::OnStep(const char* command) {
  WriteConsoleText(ConsoleStream::kErr, std::string("-- ") + command + "\n");
}
