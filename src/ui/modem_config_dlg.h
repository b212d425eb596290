// The main dialog: the port and rate lists, "Старт" (the configuration run,
// which leaves the dialog open) and "Отмена" (ends the dialog and so the
// program), the About entry of the system menu, and the icon drawn when
// minimised. It is the configuration run's user interface.
#pragma once

#include <string>

#include "config/config_ui.h"
#include "ui/framework/dialog.h"

class CModemConfigDlg : public fw::CDialog, public IConfigUi {
 public:
  explicit CModemConfigDlg(fw::CWnd* pParent = nullptr);
  ~CModemConfigDlg() override = default;
  const fw::MessageMap* GetMessageMap() const override;

  // The error box: caption "Ошибка", OK and the error icon, owned by the
  // dialog; returns once the user has closed it.
  void ShowError(const std::string& text) override;
  void ShowError(const char* text) { ShowError(std::string(text)); }

  // The other five operations the configuration run needs.
  int GetPortSelection() override;
  int GetRateSelection() override;
  void DoWaitCursor(int nCode) override;
  void ShowAdvisory(const std::string& text) override;
  void ShowSuccess(const std::string& text) override;

  // Where the icon goes in a minimised client area: centred, rounding the
  // odd pixel towards the right and bottom, truncating toward zero.
  static POINT MinimisedIconOrigin(const RECT& client, int cxIcon, int cyIcon);

 protected:
  void DoDataExchange(fw::CDataExchange* pDX) override;
  BOOL OnInitDialog() override;
  // The configuration run; the dialog is not ended.
  void OnOK() override;

  void OnSysCommand(UINT nID, LPARAM lParam);
  void OnPaint();
  HCURSOR OnQueryDragIcon();

  HICON m_hIcon;
};
