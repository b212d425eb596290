/*
 * Gives the dialog an empty message map, so that lookups fall through to the base dialog's
 * handlers.
 */
#include "ui/about_dlg.h"

#include "resource.h"

CAboutDlg::CAboutDlg() : CDialog(IDD_ABOUTBOX) {}

const fw::MessageMap* CAboutDlg::GetMessageMap() const {
  static const fw::MessageMap map{CDialog::ThisMessageMap(), nullptr, 0};
  return &map;
}

void CAboutDlg::DoDataExchange(fw::CDataExchange* pDX) {
  CDialog::DoDataExchange(pDX);
}
