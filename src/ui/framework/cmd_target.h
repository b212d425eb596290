// The root of everything that has a message map: windows and the
// application object.
#pragma once

#include "ui/framework/message_map.h"

namespace fw {

class CCmdTarget {
 public:
  virtual ~CCmdTarget() = default;

  // The most derived class's table; every override chains to its base's.
  virtual const MessageMap* GetMessageMap() const;

  // Runs the handler of a command (WM_COMMAND id) if this object's map has
  // one; false when it has none.
  bool OnCmdMsg(UINT id);

 protected:
  // Each class's own table, for GetMessageMap and for derived tables to
  // chain to.
  static const MessageMap* ThisMessageMap();

  // Calls an entry's handler with the message's parameters and gives its
  // result (0 for handlers that have none).
  LRESULT Invoke(const MessageEntry& entry, WPARAM wParam, LPARAM lParam);
};

}  // namespace fw
