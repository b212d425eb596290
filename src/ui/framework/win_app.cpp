/*
 * Holds the application's shared state: the registered object, the module handle, the title, the
 * help path and the wait-cursor count. The constructor makes the object reachable through
 * AfxGetApp. InitModule must follow before LoadIcon or OnHelp is used, since they depend on the
 * handle and path it stores.
 */
#include "ui/framework/win_app.h"

#include "ui/framework/dialog.h"

namespace fw {

namespace {
CWinApp* g_app = nullptr;
}

CWinApp* AfxGetApp() { return g_app; }

CWinApp::CWinApp(const wchar_t* name) {
  if (name) m_strAppName = name;
  g_app = this;
}

CWinApp::~CWinApp() {
  if (g_app == this) g_app = nullptr;
}

void CWinApp::InitModule(HINSTANCE instance) {
  m_hInstance = instance;
  wchar_t path[MAX_PATH] = {};
  const DWORD n = ::GetModuleFileNameW(instance, path, MAX_PATH);
  std::wstring exe(path, n);
  const size_t slash = exe.find_last_of(L"\\/");
  const size_t dot = exe.find_last_of(L'.');
  // A dot counts only after the last separator: "C:\a.b\run" has no extension, while
  // "C:\Tools\setup.exe" gives the stem "C:\Tools\setup" and the title "setup".
  const bool hasExt = dot != std::wstring::npos &&
                      (slash == std::wstring::npos || dot > slash);
  const std::wstring stem = hasExt ? exe.substr(0, dot) : exe;
  m_strHelpFilePath = stem + L".HLP";
  // A name given to the constructor wins.
  if (m_strAppName.empty())
    m_strAppName = slash == std::wstring::npos ? stem : stem.substr(slash + 1);
}

const MessageMap* CWinApp::ThisMessageMap() {
  static const MessageMap map{CCmdTarget::ThisMessageMap(), nullptr, 0};
  return &map;
}

const MessageMap* CWinApp::GetMessageMap() const { return ThisMessageMap(); }

BOOL CWinApp::InitInstance() { return TRUE; }

int CWinApp::Run() {
  MSG msg;
  // GetMessageW returns 0 for WM_QUIT and -1 on error; both end the loop.
  while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
    ::TranslateMessage(&msg);
    ::DispatchMessageW(&msg);
  }
  return ExitInstance();
}

int CWinApp::ExitInstance() { return 0; }

void CWinApp::DoWaitCursor(int nCode) {
  m_nWaitCursorCount += nCode;
  if (m_nWaitCursorCount > 0) {
    ::SetCursor(::LoadCursorW(nullptr, IDC_WAIT));
  } else {
    // An unmatched -1 is clamped, so the next +1 still shows the hourglass.
    m_nWaitCursorCount = 0;
    ::SetCursor(::LoadCursorW(nullptr, IDC_ARROW));
  }
}

HICON CWinApp::LoadIcon(UINT id) const {
  return ::LoadIconW(m_hInstance, MAKEINTRESOURCEW(id));
}

void CWinApp::OnHelp() {
  if (!m_pMainWnd || !m_pMainWnd->m_hWnd) return;
  // The dialog the user is in: a modal one over the main window, or the
  // main window itself.
  const CDialog* dialog = CDialog::FromHandle(::GetActiveWindow());
  if (!dialog) dialog = CDialog::FromHandle(m_pMainWnd->m_hWnd);
  // With no dialog there is no template id to form a context from; template 102 would give
  // 0x20066.
  if (!dialog) return;
  ::WinHelpW(m_pMainWnd->m_hWnd, m_strHelpFilePath.c_str(), HELP_CONTEXT,
             kDialogHelpBase + dialog->TemplateId());
}

}  // namespace fw
