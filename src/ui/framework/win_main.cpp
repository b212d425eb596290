// The program's entry point. It belongs to the framework: it finds the one
// application object that static construction has made and runs it.
#include "ui/framework/help_key.h"
#include "ui/framework/win_app.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
  fw::CWinApp* app = fw::AfxGetApp();
  if (!app) return -1;  // linked without an application object
  app->InitModule(instance);
  fw::CHelpKeyFilter helpKey;
  if (app->InitInstance()) return app->Run();
  return app->ExitInstance();
}
