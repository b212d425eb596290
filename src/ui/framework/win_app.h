// The application object. Exactly one exists, as a static: its constructor
// registers it, and the entry point (win_main.cpp) finds it there.
//
// Start-up and exit: static construction, the entry point, InitInstance;
// a message loop only when InitInstance returns TRUE; ExitInstance; the
// process ends and the static is destroyed.
#pragma once

#include <string>

#include "ui/framework/cmd_target.h"

namespace fw {

class CWnd;

// The framework's help command, sent to the main window on F1.
constexpr UINT ID_HELP = 0xE146;
// Context help of a dialog: this base plus its template id.
constexpr DWORD kDialogHelpBase = 0x20000;

class CWinApp : public CCmdTarget {
 public:
  // name may be NULL: the title then comes from the executable's file name.
  explicit CWinApp(const wchar_t* name = nullptr);
  ~CWinApp() override;
  CWinApp(const CWinApp&) = delete;
  CWinApp& operator=(const CWinApp&) = delete;

  const MessageMap* GetMessageMap() const override;

  virtual BOOL InitInstance();
  // Runs the message loop; only used when InitInstance returned TRUE.
  virtual int Run();
  // Gives the process's exit status.
  virtual int ExitInstance();

  // Nesting count of the wait cursor: +1 on, -1 off, 0 shows it again (for
  // example after a message box put the arrow back).
  virtual void DoWaitCursor(int nCode);
  int WaitCursorCount() const { return m_nWaitCursorCount; }

  // The system's standard-size image of an icon resource of the module.
  HICON LoadIcon(UINT id) const;

  // Context help of the active dialog in <executable without extension>.HLP.
  void OnHelp();

  // Did nothing on the Windows versions that draw 3-D controls themselves,
  // which are all that this program runs on; kept for its call site.
  BOOL Enable3dControlsStatic() { return TRUE; }

  // Called by the entry point: the module, the title, the help file path.
  void InitModule(HINSTANCE instance);

  HINSTANCE m_hInstance = nullptr;
  CWnd* m_pMainWnd = nullptr;
  std::wstring m_strAppName;
  std::wstring m_strHelpFilePath;

 protected:
  static const MessageMap* ThisMessageMap();

 private:
  int m_nWaitCursorCount = 0;
};

// The one application object, or nullptr before it is constructed.
CWinApp* AfxGetApp();

}  // namespace fw
