// What the configuration run needs of a front end: the two selections, the
// wait cursor and three kinds of modal box. Each box returns only once the
// user has closed it. Texts are UTF-8.
#pragma once

#include <string>

#include "config/run_result.h"

class IConfigUi {
 public:
  virtual ~IConfigUi() = default;

  // Selection indexes; -1 when nothing is selected.
  virtual int GetPortSelection() = 0;
  virtual int GetRateSelection() = 0;
  // +1 switches the wait cursor on, -1 off (a nesting count).
  virtual void DoWaitCursor(int nCode) = 0;

  // Caption "Ошибка", OK button, error icon.
  virtual void ShowError(const std::string& text) = 0;
  // Caption "Предупреждение", OK button, no icon.
  virtual void ShowAdvisory(const std::string& text) = 0;
  // Empty caption, OK button, no icon.
  virtual void ShowSuccess(const std::string& text) = 0;
};

// Optional: told what the run is doing, for front ends without a cursor.
class IConfigProgress {
 public:
  virtual ~IConfigProgress() = default;
  virtual void OnProbeRate(unsigned long rate) = 0;
  virtual void OnStep(const char* command) = 0;
  // The run has ended with this result; its boxes come next. A front end
  // that says more about each box than its text learns here what to say.
  virtual void OnRunEnded(const velmo::config::RunResult&) {}
};
