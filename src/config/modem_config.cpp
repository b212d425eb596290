#include "config/modem_config.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "config/texts.h"
#include "serial/com_port.h"

namespace modem_config {

BYTE PortFromSelection(int index) { return static_cast<BYTE>(index + 1); }

DWORD RateFromSelection(int index) {
  constexpr int n = sizeof kTargetRates / sizeof kTargetRates[0];
  return index >= 0 && index < n ? kTargetRates[index] : 0;
}

int RateCode(DWORD rate) {
  switch (rate) {
    case 2400: return 1;
    case 4800: return 2;
    case 9600: return 3;
    case 19200: return 4;
    default: return 0;
  }
}

std::string FormatAdvisory(int c) {
  char text[1024];
  std::snprintf(text, sizeof text, config_text::kAdvisoryFormat, c, c, c, c, c);
  return text;
}

}  // namespace modem_config

namespace {

using namespace modem_config;

// Fixed values of the run, in ms.
constexpr DWORD kProbeTimeout = 300;
constexpr DWORD kAfterProbeClose = 20;
constexpr DWORD kAfterRateCommand = 200;
constexpr DWORD kRecoveryPause = 50;
constexpr DWORD kAfterRecovery = 1000;
constexpr DWORD kBeforeStore = 500;

class CRun {
 public:
  CRun(IConfigUi& ui, ISerialOps& ops, IConfigProgress* progress)
      : m_ui(ui), m_ops(ops), m_progress(progress) {}

  void Execute();

 private:
  // Ends the run: cursor off, then the one error box.
  void Fail(const std::string& text) {
    m_ui.DoWaitCursor(-1);
    m_ui.ShowError(text);
  }
  void FailCommand(const char* command) {
    Fail(std::string(config_text::kNoAnswerPrefix) + command);
  }
  void Step(const char* command) {
    if (m_progress) m_progress->OnStep(command);
  }
  bool Exec(CComPort& port, const char* command, DWORD timeout, DWORD attempts) {
    Step(command);
    return port.ExecCommand(command, timeout, attempts) != FALSE;
  }
  // A command whose answer line the run reads itself.
  bool Query(CComPort& port, const char* command, char* line) {
    Step(command);
    return port.SendCommand(command, 1000) && port.ReadResponse(line, 1000) != 0;
  }
  bool FindModem(CComPort& port);

  IConfigUi& m_ui;
  ISerialOps& m_ops;
  IConfigProgress* m_progress;
};

bool CRun::FindModem(CComPort& port) {
  for (const DWORD* rate = kProbeRates; *rate != 0; ++rate) {
    port.m_nBaudRate = *rate;
    if (m_progress) m_progress->OnProbeRate(*rate);
    if (!port.Open()) {
      Fail(port.m_strError);
      return false;
    }
    if (port.ExecCommand("AT", kProbeTimeout, 1) ||
        port.ExecCommand("AT", kProbeTimeout, 1))
      return true;
    port.Close();
    m_ops.Pause(kAfterProbeClose);
  }
  Fail(config_text::kNoModem);
  return false;
}

void CRun::Execute() {
  const BYTE nPort = PortFromSelection(m_ui.GetPortSelection());
  const DWORD nRate = RateFromSelection(m_ui.GetRateSelection());
  if (nPort == 0) {
    m_ui.ShowError(config_text::kBadPort);
    return;
  }
  if (nRate == 0) {
    m_ui.ShowError(config_text::kBadRate);
    return;
  }
  m_ui.DoWaitCursor(1);

  CComPort port(nPort, nRate, m_ops);
  char line[1024];

  if (!FindModem(port)) return;
  port.Purge(TRUE, TRUE);

  if (!Exec(port, "AT&F", 3000, 2)) return FailCommand("AT&F");

  // The modem answers the rate command at the old rate and switches after.
  char rate_command[32];
  std::snprintf(rate_command, sizeof rate_command, "AT+IPR=%lu",
                static_cast<unsigned long>(nRate));
  if (!Exec(port, rate_command, 1000, 2)) return FailCommand(rate_command);
  port.Close();
  m_ops.Pause(kAfterRateCommand);
  port.m_nBaudRate = nRate;
  if (!port.Open()) return Fail(port.m_strError);

  if (!Exec(port, "ATE0", 1000, 2)) return FailCommand("ATE0");
  if (!Exec(port, "AT&D0", 1000, 2)) return FailCommand("AT&D0");

  if (!Query(port, "AT&S0", line)) return FailCommand("AT&S0");
  const bool dsr_confirmed = std::strcmp(line, "OK") == 0;

  if (!Exec(port, "ATS0=1", 5000, 1)) {
    // Unconfirmed: clear the line, end whatever the modem is half-way
    // through with a lone CR, and give it time before reading S0 back.
    port.Purge(TRUE, TRUE);
    m_ops.Pause(kRecoveryPause);
    port.SendCommand("", 1000);
    m_ops.Pause(kAfterRecovery);
  }

  if (!Query(port, "ATS0?", line)) return FailCommand("ATS0?");
  if (std::atoi(line) != 1) return Fail(config_text::kNoSim);

  m_ops.Pause(kBeforeStore);
  port.Purge(TRUE, TRUE);
  if (!Exec(port, "AT&W", 4000, 2)) return FailCommand("AT&W");

  m_ui.DoWaitCursor(-1);
  if (!dsr_confirmed) m_ui.ShowAdvisory(FormatAdvisory(RateCode(nRate)));
  m_ui.ShowSuccess(config_text::kSuccess);
}

}  // namespace

void RunModemConfiguration(IConfigUi& ui, ISerialOps& ops,
                           IConfigProgress* progress) {
  CRun(ui, ops, progress).Execute();
}
