// A front end for the configuration run that answers with fixed selections
// and records what the run does with it: the wait cursor and every box, in
// order.
//
// It judges nothing itself, so that fuzzers and benchmarks without a test
// framework can use it too: Misused() tells whether the run broke a rule of
// the interface (a box under the wait cursor, a cursor code other than +1 or
// -1, the cursor switched off more often than on).
#pragma once

#include <string>
#include <vector>

#include "config/config_ui.h"

namespace velmo::test {

class RecordingUi : public IConfigUi {
 public:
  enum class Box { kError, kAdvisory, kSuccess };
  struct Shown {
    Box box;
    std::string text;
  };

  // The defaults: COM1 and 9600 bit/s.
  explicit RecordingUi(int port_index = 0, int rate_index = 2)
      : port_index(port_index), rate_index(rate_index) {}

  int GetPortSelection() override { return port_index; }
  int GetRateSelection() override { return rate_index; }
  void DoWaitCursor(int nCode) override;
  void ShowError(const std::string& text) override { Show(Box::kError, text); }
  void ShowAdvisory(const std::string& text) override { Show(Box::kAdvisory, text); }
  void ShowSuccess(const std::string& text) override { Show(Box::kSuccess, text); }

  // The boxes' kinds, in order.
  std::vector<Box> Kinds() const;
  int Cursor() const { return cursor_; }
  bool Misused() const { return misused_; }

  int port_index;
  int rate_index;
  // "cursor on", "cursor off", "error: <text>", "advisory: <text>",
  // "success: <text>", in the order they came.
  std::vector<std::string> events;
  std::vector<Shown> boxes;

 private:
  void Show(Box box, const std::string& text);

  int cursor_ = 0;
  bool misused_ = false;
};

}  // namespace velmo::test
