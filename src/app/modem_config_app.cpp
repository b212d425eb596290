#include "app/modem_config_app.h"

#include "ui/modem_config_dlg.h"

// The one application object; the entry point finds it.
static CModemConfigApp theApp;

CModemConfigApp::CModemConfigApp() : CWinApp(nullptr) {}

const fw::MessageMap* CModemConfigApp::GetMessageMap() const {
  static const fw::MessageEntry entries[] = {
      fw::OnCommand(fw::ID_HELP, &CWinApp::OnHelp),
  };
  static const fw::MessageMap map{CWinApp::ThisMessageMap(), entries,
                                  sizeof entries / sizeof entries[0]};
  return &map;
}

BOOL CModemConfigApp::InitInstance() {
  Enable3dControlsStatic();

  CModemConfigDlg dlg;
  m_pMainWnd = &dlg;
  dlg.DoModal();  // whatever it returns, the program ends the same way

  // No message loop: the framework goes straight to ExitInstance.
  return FALSE;
}
