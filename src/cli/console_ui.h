// The configuration run's user interface on a console: the selections come
// from the command line, the boxes are printed, progress replaces the wait
// cursor. Everything goes through one sink, so that runs on several ports
// can each keep their own.
#pragma once

#include <functional>
#include <string>

#include "cli/console_output.h"
#include "config/config_ui.h"

class CConsoleUi : public IConfigUi, public IConfigProgress {
 public:
  using Sink = std::function<void(ConsoleStream, const std::string&)>;

  // port_label names the port in progress lines ("COM3 (/dev/ttyUSB0)").
  // The default sink writes to stdout and stderr.
  CConsoleUi(int port_index, int rate_index, std::string port_label,
             Sink sink = {});

  int GetPortSelection() override { return m_portIndex; }
  int GetRateSelection() override { return m_rateIndex; }
  void DoWaitCursor(int) override {}
  void ShowError(const std::string& text) override;
  void ShowAdvisory(const std::string& text) override;
  void ShowSuccess(const std::string& text) override;

  void OnProbeRate(unsigned long rate) override;
  void OnStep(const char* command) override;

  // What the run was doing last, for a message when it is interrupted:
  // "AT&F", "probing at 9600 bit/s".
  const std::string& LastStep() const { return m_lastStep; }
  // Once set, boxes are no longer shown: the run was cut short.
  void Silence() { m_silent = true; }

  void Print(ConsoleStream stream, const std::string& text) { m_sink(stream, text); }

 private:
  bool Quiet() const;

  const int m_portIndex;
  const int m_rateIndex;
  const std::string m_portLabel;
  Sink m_sink;
  std::string m_lastStep;
  bool m_silent = false;
};

// "[caption] text" and a line feed; the text alone for an empty caption.
std::string FormatBox(const std::string& caption, const std::string& text);
