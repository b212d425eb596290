/*
 * Prints a run's boxes and progress through one sink and remembers the latest step for LastStep.
 * Boxes pass through Quiet first and are dropped after Silence or a signal; progress lines are not
 * held back by it. Errors and progress go to stderr, advisories and successes to stdout.
 */
#include "cli/console_ui.h"

#include <utility>

#include "cli/interrupt.h"
#include "config/texts.h"

std::string FormatBox(const std::string& caption, const std::string& text) {
  if (caption.empty()) return text + "\n";
  return "[" + caption + "] " + text + "\n";
}

// An empty sink is replaced by the console writer, so Print needs no check.
CConsoleUi::CConsoleUi(int port_index, int rate_index, std::string port_label,
                       Sink sink)
    : m_portIndex(port_index),
      m_rateIndex(rate_index),
      m_portLabel(std::move(port_label)),
      m_sink(sink ? std::move(sink)
                  : Sink([](ConsoleStream s, const std::string& t) {
                      WriteConsoleText(s, t);
                    })) {}

bool CConsoleUi::Quiet() const {
  // A run cut short by a signal fails at whatever step it was: that is not
  // its outcome, and the caller says what happened instead.
  return m_silent || cli_interrupt::Received() != 0;
}

void CConsoleUi::ShowError(const std::string& text) {
  if (!Quiet()) Print(ConsoleStream::kErr, FormatBox(config_text::kErrorCaption, text));
}

void CConsoleUi::ShowAdvisory(const std::string& text) {
  if (!Quiet())
    Print(ConsoleStream::kOut, FormatBox(config_text::kAdvisoryCaption, text));
}

void CConsoleUi::ShowSuccess(const std::string& text) {
  if (!Quiet())
    Print(ConsoleStream::kOut, FormatBox(config_text::kSuccessCaption, text));
}

void CConsoleUi::OnProbeRate(unsigned long rate) {
  // Kept without the port label and the "--", to fit into a message: "probing at 9600 bit/s".
  m_lastStep = "probing at " + std::to_string(rate) + " bit/s";
  Print(ConsoleStream::kErr, "-- looking for the modem on " + m_portLabel +
                                 " at " + std::to_string(rate) + " bit/s\n");
}

void CConsoleUi::OnStep(const char* command) {
  // Copies the text, so command need not outlive the call; it must not be null.
  m_lastStep = command;
  Print(ConsoleStream::kErr, std::string("-- ") + command + "\n");
}
