// A window with a message map. The object does not own the window: the
// dialog manager creates and destroys it, and m_hWnd follows.
#pragma once

#include <string>

#include "ui/framework/cmd_target.h"

namespace fw {

class CWnd : public CCmdTarget {
 public:
  HWND m_hWnd = nullptr;

  // The box is modal and owned by this window; texts are UTF-8 and an empty
  // caption stays empty.
  int MessageBox(const std::string& text, const std::string& caption,
                 UINT type);

  LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
  LRESULT SendDlgItemMessage(int id, UINT message, WPARAM wParam = 0,
                             LPARAM lParam = 0);
  HICON SetIcon(HICON icon, BOOL big);
  HMENU GetSystemMenu(BOOL revert);
  BOOL IsIconic() const;
  void GetClientRect(RECT* rect) const;

 protected:
  // Handles a message through the map: false when the map has no entry and
  // the system's default handling applies.
  bool OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);

  // The default window procedure for the message being handled now; a
  // handler calls it to pass the message on.
  LRESULT Default();

 private:
  struct Msg {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
  };
  Msg m_current{0, 0, 0};
};

}  // namespace fw
