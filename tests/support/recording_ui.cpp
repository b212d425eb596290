/*
 * Logs each call as text, while a running cursor count turns a breach of the call rules into a
 * flag that stays set.
 */
#include "recording_ui.h"

namespace velmo::test {

void RecordingUi::DoWaitCursor(int nCode) {
  if (nCode != 1 && nCode != -1) misused_ = true;
  cursor_ += nCode;
  if (cursor_ < 0) misused_ = true;
  events.push_back(nCode > 0 ? "cursor on" : "cursor off");
}

void RecordingUi::Show(Box box, const std::string& text) {
  if (cursor_ != 0) misused_ = true;
  // Indexed by the Box value, so the order must follow the enumerators: kAdvisory is 1.
  static const char* const kNames[] = {"error: ", "advisory: ", "success: "};
  events.push_back(kNames[static_cast<int>(box)] + text);
  boxes.push_back({box, text});
}

std::vector<RecordingUi::Box> RecordingUi::Kinds() const {
  std::vector<Box> kinds;
  for (const Shown& s : boxes) kinds.push_back(s.box);
  return kinds;
}

}  // namespace velmo::test
