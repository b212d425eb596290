// F1 inside a modal dialog of the thread (neither Shift,
// Ctrl nor Alt held) becomes the help command ID_HELP, sent to the
// application's main window, which routes it to the application object.
// The dialog manager's loops run the thread's message filter, so the key is
// seen there before the dialog handles it.
#pragma once

namespace fw {

class CHelpKeyFilter {
 public:
  CHelpKeyFilter();
  ~CHelpKeyFilter();
  CHelpKeyFilter(const CHelpKeyFilter&) = delete;
  CHelpKeyFilter& operator=(const CHelpKeyFilter&) = delete;
};

}  // namespace fw
