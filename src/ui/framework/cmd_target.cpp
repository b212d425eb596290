/*
 * Finds message handlers in chained static tables and calls them through member pointers. A search
 * starts at the table GetMessageMap returns and goes on from base to base, so a derived class's
 * entry hides its base's entry for the same message.
 */
#include "ui/framework/cmd_target.h"

namespace fw {

const MessageEntry* MessageMap::Find(UINT message, UINT id) const {
  for (const MessageMap* map = this; map; map = map->base) {
    for (size_t i = 0; i < map->count; ++i) {
      const MessageEntry& e = map->entries[i];
      // The id matters for WM_COMMAND alone.
      if (e.message == message && (message != WM_COMMAND || e.id == id))
        return &e;
    }
  }
  return nullptr;
}

const MessageMap* CCmdTarget::ThisMessageMap() {
  static const MessageMap map{nullptr, nullptr, 0};
  return &map;
}

const MessageMap* CCmdTarget::GetMessageMap() const { return ThisMessageMap(); }

bool CCmdTarget::OnCmdMsg(UINT id) {
  const MessageEntry* e = GetMessageMap()->Find(WM_COMMAND, id);
  if (!e) return false;
  Invoke(*e, 0, 0);
  return true;
}

LRESULT CCmdTarget::Invoke(const MessageEntry& e, WPARAM wParam,
                           LPARAM lParam) {
  // The kind must agree with the pointer stored in the entry, since it decides the signature used
  // for the call.
  switch (e.kind) {
    case HandlerKind::kCommand:
    case HandlerKind::kVoid:
      (this->*e.handler.pfnVoid)();
      return 0;
    case HandlerKind::kSysCommand:
      (this->*e.handler.pfnSysCommand)(static_cast<UINT>(wParam), lParam);
      return 0;
    case HandlerKind::kQueryDragIcon:
      return reinterpret_cast<LRESULT>((this->*e.handler.pfnQueryDragIcon)());
  }
  return 0;
}

}  // namespace fw
