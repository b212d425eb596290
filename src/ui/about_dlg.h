// The About dialog: template IDD_ABOUTBOX, no handlers of its own; OK, Esc
// and the close box end it through the base dialog.
#pragma once

#include "ui/framework/dialog.h"

class CAboutDlg : public fw::CDialog {
 public:
  CAboutDlg();
  ~CAboutDlg() override = default;
  const fw::MessageMap* GetMessageMap() const override;

 protected:
  void DoDataExchange(fw::CDataExchange* pDX) override;
};
