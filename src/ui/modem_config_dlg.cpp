#include "ui/modem_config_dlg.h"

#include <cwchar>
#include <memory>

#include "config/modem_config.h"
#include "config/texts.h"
#include "resource.h"
#include "ui/about_dlg.h"
#include "ui/framework/paint_dc.h"
#include "ui/framework/text.h"
#include "ui/framework/win_app.h"

// The application object must exist and InitModule must have run, because the icon is loaded from
// its module handle.
CModemConfigDlg::CModemConfigDlg(fw::CWnd* pParent)
    : CDialog(IDD_MODEMCONFIG_DIALOG, pParent),
      m_hIcon(fw::AfxGetApp()->LoadIcon(IDR_MAINFRAME)) {}

const fw::MessageMap* CModemConfigDlg::GetMessageMap() const {
  static const fw::MessageEntry entries[] = {
      fw::OnSysCommandEntry(&CModemConfigDlg::OnSysCommand),
      fw::OnPaintEntry(&CModemConfigDlg::OnPaint),
      fw::OnQueryDragIconEntry(&CModemConfigDlg::OnQueryDragIcon),
  };
  // Chaining to the base table keeps CDialog's entries reachable for messages not listed here.
  static const fw::MessageMap map{CDialog::ThisMessageMap(), entries,
                                  sizeof entries / sizeof entries[0]};
  return &map;
}

void CModemConfigDlg::DoDataExchange(fw::CDataExchange* pDX) {
  CDialog::DoDataExchange(pDX);
}

BOOL CModemConfigDlg::OnInitDialog() {
  // Adds the rate list's entries from the template's initialisation data.
  CDialog::OnInitDialog();

  // FALSE asks for this window's own copy of the menu, which can be changed.
  if (HMENU sysMenu = GetSystemMenu(FALSE)) {
    const std::wstring about =
        fw::LoadResString(fw::AfxGetApp()->m_hInstance, IDS_ABOUTBOX);
    // Without the text the separator is left out too.
    if (!about.empty()) {
      ::AppendMenuW(sysMenu, MF_SEPARATOR, 0, nullptr);
      ::AppendMenuW(sysMenu, MF_STRING, IDM_ABOUTBOX, about.c_str());
    }
  }

  SetIcon(m_hIcon, TRUE);
  SetIcon(m_hIcon, FALSE);

  // Added in numeric order: the list has no sort style.
  wchar_t entry[16];
  for (int n = 1; n <= 255; ++n) {
    // Port n lands at index n - 1, so COM3 is index 2. The longest entry, " COM255", takes 8
    // characters with its NUL.
    std::swprintf(entry, sizeof entry / sizeof entry[0], L" COM%d", n);
    SendDlgItemMessage(IDC_COMBO_PORT, CB_ADDSTRING, 0,
                       reinterpret_cast<LPARAM>(entry));
  }
  SendDlgItemMessage(IDC_COMBO_PORT, CB_SETCURSEL, 0);
  // Needs the rates already added by the base call above; index 2 is the third entry.
  SendDlgItemMessage(IDC_COMBO_BAUD, CB_SETCURSEL, 2);  // " 9600"

  return TRUE;  // focus to the first tab stop, "Старт"
}

// The base OnOK is not called, since it would end the dialog.
void CModemConfigDlg::OnOK() {
  std::unique_ptr<ISerialOps> ops = MakeNativeSerialOps();
  RunModemConfiguration(*this, *ops);
}

void CModemConfigDlg::OnSysCommand(UINT nID, LPARAM lParam) {
  // The system uses the low four bits of a WM_SYSCOMMAND id internally, so they are masked before
  // comparing: 0xF063 counts as SC_CLOSE, 0xF060.
  if ((nID & 0xFFF0) == IDM_ABOUTBOX) {
    CAboutDlg dlgAbout;
    dlgAbout.DoModal();
  } else {
    // Moving, sizing and closing depend on this forwarding.
    CDialog::OnSysCommand(nID, lParam);
  }
}

POINT CModemConfigDlg::MinimisedIconOrigin(const RECT& client, int cxIcon,
                                           int cyIcon) {
  // A 32-pixel icon in a 37-pixel client gives (37 - 32 + 1) / 2 = 3, leaving 3 pixels left and 2
  // right; in a 31-pixel client it gives 0.
  const LONG x = (client.right - client.left - cxIcon + 1) / 2;
  const LONG y = (client.bottom - client.top - cyIcon + 1) / 2;
  return POINT{x, y};
}

void CModemConfigDlg::OnPaint() {
  // Returns before CPaintDC exists, because its BeginPaint would validate the region the base
  // still has to paint.
  if (!IsIconic()) {
    CDialog::OnPaint();
    return;
  }
  fw::CPaintDC dc(this);
  // Erases the background first, so the icon is drawn over it.
  SendMessage(WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc.m_hDC), 0);
  const int cxIcon = ::GetSystemMetrics(SM_CXICON);
  const int cyIcon = ::GetSystemMetrics(SM_CYICON);
  RECT rect;
  GetClientRect(&rect);
  const POINT at = MinimisedIconOrigin(rect, cxIcon, cyIcon);
  dc.DrawIcon(at.x, at.y, m_hIcon);
}

HCURSOR CModemConfigDlg::OnQueryDragIcon() {
  // Win32 treats icon and cursor handles as interchangeable.
  return static_cast<HCURSOR>(m_hIcon);
}

int CModemConfigDlg::GetPortSelection() {
  // Zero-based, or CB_ERR (-1) when nothing is selected.
  return static_cast<int>(SendDlgItemMessage(IDC_COMBO_PORT, CB_GETCURSEL));
}

int CModemConfigDlg::GetRateSelection() {
  return static_cast<int>(SendDlgItemMessage(IDC_COMBO_BAUD, CB_GETCURSEL));
}

void CModemConfigDlg::DoWaitCursor(int nCode) {
  // Uses the application's count, so nested waits from elsewhere stay balanced with these.
  fw::AfxGetApp()->DoWaitCursor(nCode);
}

void CModemConfigDlg::ShowError(const std::string& text) {
  MessageBox(text, velmo::config::kErrorCaption, MB_OK | MB_ICONERROR);
}

void CModemConfigDlg::ShowAdvisory(const std::string& text) {
  MessageBox(text, velmo::config::kAdvisoryCaption, MB_OK);
}

void CModemConfigDlg::ShowSuccess(const std::string& text) {
  // An empty caption, not a missing one.
  MessageBox(text, velmo::config::kSuccessCaption, MB_OK);
}
