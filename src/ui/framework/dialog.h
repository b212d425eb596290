// A modal dialog built from a dialog template of the module.
//
// DoModal runs the dialog manager's modal loop. Before the dialog is first
// shown, OnInitDialog runs (the base executes the template's
// dialog-initialisation data), and a dialog whose template sits at 0, 0
// without a centring or absolute-alignment style is centred on its owner,
// or on the screen when it has none. IDOK goes to OnOK and IDCANCEL to
// OnCancel; both end the dialog unless overridden.
#pragma once

#include "ui/framework/wnd.h"

namespace fw {

// The data-exchange step of initialisation; the dialogs here keep no data
// members, so it carries only the direction.
struct CDataExchange {
  BOOL m_bSaveAndValidate;
};

class CDialog : public CWnd {
 public:
  explicit CDialog(UINT nIDTemplate, CWnd* pParentWnd = nullptr);
  ~CDialog() override = default;
  CDialog(const CDialog&) = delete;
  CDialog& operator=(const CDialog&) = delete;

  // The dialog's result: the EndDialog code, or -1 when it cannot be made.
  virtual INT_PTR DoModal();
  void EndDialog(INT_PTR nResult);

  UINT TemplateId() const { return m_nIDTemplate; }

  // The dialog object of a window that one of ours runs, else nullptr.
  static CDialog* FromHandle(HWND hwnd);

  const MessageMap* GetMessageMap() const override;

 protected:
  virtual BOOL OnInitDialog();
  virtual void OnOK();
  virtual void OnCancel();
  virtual void DoDataExchange(CDataExchange* pDX);
  BOOL UpdateData(BOOL bSaveAndValidate);

  // Adds the strings of the dialog-initialisation data with this id to the
  // controls. True when there is none; false, with a debugger message, when
  // it is malformed.
  bool ExecuteDlgInit(UINT id);

  // Default handling of the messages a derived map may take over.
  void OnSysCommand(UINT nID, LPARAM lParam);
  void OnPaint();

  static const MessageMap* ThisMessageMap();

 private:
  static INT_PTR CALLBACK DialogProc(HWND hwnd, UINT message, WPARAM wParam,
                                     LPARAM lParam);
  void CentreIfTemplateAtOrigin();

  UINT m_nIDTemplate;
  CWnd* m_pParentWnd;
};

}  // namespace fw
