/*
 * While a filter object lives, a hook on its creating thread turns plain F1 in a dialog box into
 * ID_HELP; without a main window the key passes on.
 */
#include "ui/framework/help_key.h"

#include "ui/framework/win_app.h"
#include "ui/framework/wnd.h"

namespace fw {

namespace {

// File-level because the hook procedure receives no object pointer; it holds one hook at a time.
HHOOK g_hook = nullptr;

// The high bit means down; the low bit is only the toggle state.
bool Held(int key) { return (::GetKeyState(key) & 0x8000) != 0; }

LRESULT CALLBACK Filter(int code, WPARAM wParam, LPARAM lParam) {
  const MSG* msg = reinterpret_cast<const MSG*>(lParam);
  if (code == MSGF_DIALOGBOX && msg->message == WM_KEYDOWN &&
      msg->wParam == VK_F1 && !Held(VK_SHIFT) && !Held(VK_CONTROL) &&
      !Held(VK_MENU)) {
    CWinApp* app = AfxGetApp();
    if (app && app->m_pMainWnd && app->m_pMainWnd->m_hWnd) {
      ::SendMessageW(app->m_pMainWnd->m_hWnd, WM_COMMAND, ID_HELP, 0);
      return TRUE;  // the key is used up
    }
  }
  return ::CallNextHookEx(g_hook, code, wParam, lParam);
}

}  // namespace

CHelpKeyFilter::CHelpKeyFilter() {
  g_hook = ::SetWindowsHookExW(WH_MSGFILTER, &Filter, nullptr,
                               ::GetCurrentThreadId());
}

CHelpKeyFilter::~CHelpKeyFilter() {
  if (g_hook) ::UnhookWindowsHookEx(g_hook);
  g_hook = nullptr;
}

}  // namespace fw
