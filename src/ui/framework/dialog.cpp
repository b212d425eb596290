/*
 * Runs modal dialogs from resource templates and routes their messages to C++ objects. DoModal
 * passes the object to DialogProc, which on WM_INITDIALOG ties it to the window as a property, has
 * it fill its controls and centres it. Later messages find the object by that property and go
 * through OnWndMsg. WM_NCDESTROY undoes the tie, so m_hWnd can be used only between those two
 * messages.
 */
#include "ui/framework/dialog.h"

#include <string>
#include <vector>

#include "ui/framework/dlg_init.h"
#include "ui/framework/text.h"
#include "ui/framework/win_app.h"

namespace fw {

namespace {

// Marks a window as run by one of our dialog objects.
const wchar_t kObjectProp[] = L"fw.CDialog";

HINSTANCE ResourceModule() {
  CWinApp* app = AfxGetApp();
  return app && app->m_hInstance ? app->m_hInstance
                                 : ::GetModuleHandleW(nullptr);
}

// A module resource's bytes, or nullptr when there is none.
const unsigned char* FindResourceData(UINT id, const wchar_t* type,
                                      DWORD* size) {
  HINSTANCE module = ResourceModule();
  HRSRC res = ::FindResourceW(module, MAKEINTRESOURCEW(id), type);
  if (!res) return nullptr;
  HGLOBAL loaded = ::LoadResource(module, res);
  if (!loaded) return nullptr;
  *size = ::SizeofResource(module, res);
  // The bytes belong to the loaded module: read-only, and not to be freed.
  return static_cast<const unsigned char*>(::LockResource(loaded));
}

WORD Word(const unsigned char* p) {
  // Low byte first, read singly so that alignment does not matter: 34 12 gives 0x1234.
  return static_cast<WORD>(p[0] | (p[1] << 8));
}
DWORD Dword(const unsigned char* p) {
  return static_cast<DWORD>(Word(p)) | (static_cast<DWORD>(Word(p + 2)) << 16);
}

// Style and position of a standard or extended dialog template.
bool ReadTemplateHeader(const unsigned char* t, DWORD size, DWORD* style,
                        short* x, short* y) {
  // An extended template opens with version 1 and the mark 0xFFFF, a standard one directly with
  // its style; this shifts the fields read below.
  const bool extended = size >= 4 && Word(t) == 1 && Word(t + 2) == 0xFFFF;
  const DWORD styleAt = extended ? 12 : 0;
  const DWORD xAt = extended ? 18 : 10;
  // y ends four bytes after x starts, so 14 bytes are needed for a standard template and 22 for an
  // extended one. The style lies before x and is covered too.
  if (size < xAt + 4) return false;
  *style = Dword(t + styleAt);
  *x = static_cast<short>(Word(t + xAt));
  *y = static_cast<short>(Word(t + xAt + 2));
  return true;
}

// Messages whose result a dialog procedure returns itself instead of
// leaving it in DWLP_MSGRESULT.
bool ReturnsResultDirectly(UINT message) {
  // The brush returned for WM_CTLCOLORDLG, for example, has no effect if it is only left in
  // DWLP_MSGRESULT.
  switch (message) {
    case WM_CTLCOLORMSGBOX: case WM_CTLCOLOREDIT: case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORBTN: case WM_CTLCOLORDLG: case WM_CTLCOLORSCROLLBAR:
    case WM_CTLCOLORSTATIC: case WM_COMPAREITEM: case WM_VKEYTOITEM:
    case WM_CHARTOITEM: case WM_QUERYDRAGICON: case WM_INITDIALOG:
      return true;
    default:
      return false;
  }
}

}  // namespace

CDialog::CDialog(UINT nIDTemplate, CWnd* pParentWnd)
    : m_nIDTemplate(nIDTemplate), m_pParentWnd(pParentWnd) {}

const MessageMap* CDialog::ThisMessageMap() {
  static const MessageEntry entries[] = {
      OnCommand(IDOK, &CDialog::OnOK),
      OnCommand(IDCANCEL, &CDialog::OnCancel),
  };
  static const MessageMap map{CCmdTarget::ThisMessageMap(), entries,
                              sizeof entries / sizeof entries[0]};
  return &map;
}

const MessageMap* CDialog::GetMessageMap() const { return ThisMessageMap(); }

INT_PTR CDialog::DoModal() {
  // A dialog without a parent is owned by the main window, if that is
  // another window; the dialog manager disables the owner meanwhile.
  HWND owner = m_pParentWnd ? m_pParentWnd->m_hWnd : nullptr;
  CWinApp* app = AfxGetApp();
  if (!owner && app && app->m_pMainWnd && app->m_pMainWnd != this)
    owner = app->m_pMainWnd->m_hWnd;
  // The object travels as lParam and arrives with WM_INITDIALOG. The call returns once the dialog
  // has ended, with the value given to EndDialog, so the object must live until then.
  return ::DialogBoxParamW(ResourceModule(), MAKEINTRESOURCEW(m_nIDTemplate),
                           owner, &CDialog::DialogProc,
                           reinterpret_cast<LPARAM>(this));
}

void CDialog::EndDialog(INT_PTR nResult) { ::EndDialog(m_hWnd, nResult); }

CDialog* CDialog::FromHandle(HWND hwnd) {
  return hwnd ? static_cast<CDialog*>(::GetPropW(hwnd, kObjectProp)) : nullptr;
}

BOOL CDialog::OnInitDialog() {
  // The lists are filled first, so that the data exchange finds their entries in place.
  ExecuteDlgInit(m_nIDTemplate);
  UpdateData(FALSE);
  // TRUE lets the dialog manager set the focus; an override that sets it itself returns FALSE.
  return TRUE;
}

void CDialog::OnOK() { EndDialog(IDOK); }
void CDialog::OnCancel() { EndDialog(IDCANCEL); }
void CDialog::DoDataExchange(CDataExchange*) {}

BOOL CDialog::UpdateData(BOOL bSaveAndValidate) {
  CDataExchange dx{bSaveAndValidate};
  DoDataExchange(&dx);
  return TRUE;
}

void CDialog::OnSysCommand(UINT, LPARAM) { Default(); }
void CDialog::OnPaint() { Default(); }

bool CDialog::ExecuteDlgInit(UINT id) {
  DWORD size = 0;
  const unsigned char* data =
      FindResourceData(id, MAKEINTRESOURCEW(kRtDlgInit), &size);
  // A dialog without initial list entries is normal, not a failure.
  if (!data) return true;
  std::vector<DlgInitRecord> records;
  std::string error;
  // The whole resource is parsed before the first string is sent, so a malformed one adds nothing.
  if (!ParseDlgInit(data, size, &records, &error)) {
    ::OutputDebugStringW(Widen(error).c_str());
    return false;
  }
  for (const DlgInitRecord& r : records) {
    const UINT message =
        r.message == kDlgInitComboAdd ? CB_ADDSTRING : LB_ADDSTRING;
    const std::wstring text = Widen(r.text);
    SendDlgItemMessage(r.control, message, 0,
                       reinterpret_cast<LPARAM>(text.c_str()));
  }
  return true;
}

void CDialog::CentreIfTemplateAtOrigin() {
  DWORD size = 0;
  const unsigned char* t =
      FindResourceData(m_nIDTemplate, MAKEINTRESOURCEW(5) /* RT_DIALOG */, &size);
  DWORD style = 0;
  short x = 0, y = 0;
  if (!t || !ReadTemplateHeader(t, size, &style, &x, &y)) return;
  // A template with a position or a placement style of its own is left where the system put it.
  if (x != 0 || y != 0 || (style & (DS_CENTER | DS_CENTERMOUSE | DS_ABSALIGN)))
    return;

  RECT self;
  ::GetWindowRect(m_hWnd, &self);
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  ::GetMonitorInfoW(::MonitorFromWindow(m_hWnd, MONITOR_DEFAULTTOPRIMARY),
                    &monitor);
  const RECT work = monitor.rcWork;
  // On a visible owner that is not minimised, else on the screen.
  RECT area = work;
  HWND owner = ::GetWindow(m_hWnd, GW_OWNER);
  if (owner && ::IsWindowVisible(owner) && !::IsIconic(owner))
    ::GetWindowRect(owner, &area);
  const int w = self.right - self.left;
  const int h = self.bottom - self.top;
  // An owner from 100 to 900 and a dialog 300 wide give 100 + (800 - 300) / 2 = 350.
  int left = area.left + (area.right - area.left - w) / 2;
  int top = area.top + (area.bottom - area.top - h) / 2;
  // Keep it on the screen.
  if (left + w > work.right) left = work.right - w;
  if (top + h > work.bottom) top = work.bottom - h;
  // Left and top come last, so that a dialog larger than the work area keeps its top left corner
  // in view: 1000 wide on 0 to 800 gives -200 above, then 0 here.
  if (left < work.left) left = work.left;
  if (top < work.top) top = work.top;
  ::SetWindowPos(m_hWnd, nullptr, left, top, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

INT_PTR CALLBACK CDialog::DialogProc(HWND hwnd, UINT message, WPARAM wParam,
                                     LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    auto* self = reinterpret_cast<CDialog*>(lParam);
    // Set before OnInitDialog, which already works on the window's controls.
    self->m_hWnd = hwnd;
    ::SetPropW(hwnd, kObjectProp, self);
    const BOOL focusDefault = self->OnInitDialog();
    // Done after OnInitDialog, so that a size changed there is the one centred.
    self->CentreIfTemplateAtOrigin();
    return focusDefault;
  }
  CDialog* self = FromHandle(hwnd);
  // WM_SETFONT and others arrive before WM_INITDIALOG, when no object is tied to the window yet.
  if (!self) return FALSE;
  if (message == WM_NCDESTROY) {
    ::RemovePropW(hwnd, kObjectProp);
    // The object can outlive its window and must not keep a dead handle.
    self->m_hWnd = nullptr;
    // The main window is gone: the application has none any more.
    CWinApp* app = AfxGetApp();
    if (app && app->m_pMainWnd == self) app->m_pMainWnd = nullptr;
    return FALSE;
  }
  LRESULT result = 0;
  // FALSE leaves the message to the dialog manager's default handling.
  if (!self->OnWndMsg(message, wParam, lParam, &result)) return FALSE;
  if (ReturnsResultDirectly(message)) return static_cast<INT_PTR>(result);
  ::SetWindowLongPtrW(hwnd, DWLP_MSGRESULT, result);
  return TRUE;
}

}  // namespace fw
