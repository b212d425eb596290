// The configuration run's user interface on a console: the selections come
// from the command line, the boxes are printed, progress replaces the wait
// cursor.
#pragma once

#include <string>

#include "config/config_ui.h"

class CConsoleUi : public IConfigUi, public IConfigProgress {
 public:
  static constexpr int kExitSuccess = 0;
  static constexpr int kExitFailed = 1;
  static constexpr int kExitUsage = 2;

  // port_label names the port in progress lines ("COM3 (/dev/ttyUSB0)").
  CConsoleUi(int port_index, int rate_index, std::string port_label);

  // After the run: 0 after the success box, 1 after an error box of the run,
  // 2 after a selection error.
  int ExitStatus() const { return m_status; }

  int GetPortSelection() override { return m_portIndex; }
  int GetRateSelection() override { return m_rateIndex; }
  void DoWaitCursor(int nCode) override;
  void ShowError(const std::string& text) override;
  void ShowAdvisory(const std::string& text) override;
  void ShowSuccess(const std::string& text) override;

  void OnProbeRate(unsigned long rate) override;
  void OnStep(const char* command) override;

 private:
  const int m_portIndex;
  const int m_rateIndex;
  const std::string m_portLabel;
  bool m_started = false;  // the cursor has been switched on
  int m_status = kExitFailed;
};

// "[caption] text" and a line feed; the text alone for an empty caption.
std::string FormatBox(const std::string& caption, const std::string& text);
