// The application object: runs the main dialog as the only window for the
// life of the process, then lets the process end.
#pragma once

#include "ui/framework/win_app.h"

class CModemConfigApp : public fw::CWinApp {
 public:
  CModemConfigApp();
  ~CModemConfigApp() override = default;
  const fw::MessageMap* GetMessageMap() const override;
  BOOL InitInstance() override;
};
