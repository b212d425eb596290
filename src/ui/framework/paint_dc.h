// The device context of one WM_PAINT: BeginPaint on construction, EndPaint
// on destruction, so the update region is validated on every path.
#pragma once

#include "ui/framework/wnd.h"

namespace fw {

class CPaintDC {
 public:
  explicit CPaintDC(CWnd* wnd) : m_hWnd(wnd->m_hWnd) {
    m_hDC = ::BeginPaint(m_hWnd, &m_ps);
  }
  ~CPaintDC() { ::EndPaint(m_hWnd, &m_ps); }
  CPaintDC(const CPaintDC&) = delete;
  CPaintDC& operator=(const CPaintDC&) = delete;

  BOOL DrawIcon(int x, int y, HICON icon) {
    return ::DrawIcon(m_hDC, x, y, icon);
  }

  HDC m_hDC = nullptr;

 private:
  HWND m_hWnd;
  PAINTSTRUCT m_ps{};
};

}  // namespace fw
