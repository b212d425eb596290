#include "ui/framework/wnd.h"

#include "ui/framework/text.h"
#include "ui/framework/win_app.h"

namespace fw {

int CWnd::MessageBox(const std::string& text, const std::string& caption,
                     UINT type) {
  return ::MessageBoxW(m_hWnd, Widen(text).c_str(), Widen(caption).c_str(),
                       type);
}

LRESULT CWnd::SendMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  return ::SendMessageW(m_hWnd, message, wParam, lParam);
}

LRESULT CWnd::SendDlgItemMessage(int id, UINT message, WPARAM wParam,
                                 LPARAM lParam) {
  return ::SendDlgItemMessageW(m_hWnd, id, message, wParam, lParam);
}

HICON CWnd::SetIcon(HICON icon, BOOL big) {
  return reinterpret_cast<HICON>(
      SendMessage(WM_SETICON, big ? ICON_BIG : ICON_SMALL,
                  reinterpret_cast<LPARAM>(icon)));
}

HMENU CWnd::GetSystemMenu(BOOL revert) {
  return ::GetSystemMenu(m_hWnd, revert);
}

BOOL CWnd::IsIconic() const { return ::IsIconic(m_hWnd); }

void CWnd::GetClientRect(RECT* rect) const { ::GetClientRect(m_hWnd, rect); }

bool CWnd::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam,
                    LRESULT* result) {
  if (message == WM_COMMAND) {
    // Only plain commands: button clicks, menu items and accelerators
    // (lParam 0). Other control notifications are not routed.
    if (lParam != 0 && HIWORD(wParam) != BN_CLICKED) return false;
    const UINT id = LOWORD(wParam);
    // A command the window does not handle goes on to the application.
    CWinApp* app = AfxGetApp();
    if (OnCmdMsg(id) || (app && app->OnCmdMsg(id))) {
      *result = 0;
      return true;
    }
    return false;
  }
  const MessageEntry* e = GetMessageMap()->Find(message, 0);
  if (!e) return false;
  // Handlers may nest (a modal loop inside one); keep the outer message.
  const Msg outer = m_current;
  m_current = {message, wParam, lParam};
  *result = Invoke(*e, wParam, lParam);
  m_current = outer;
  return true;
}

LRESULT CWnd::Default() {
  return ::DefWindowProcW(m_hWnd, m_current.message, m_current.wParam,
                          m_current.lParam);
}

}  // namespace fw
