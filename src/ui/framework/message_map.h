// Message maps: each window class keeps a static table of the messages and
// commands it handles, chained to its base class's table. Dispatch walks the
// chain from the most derived table, so a class overrides its base's entry
// for the same message or command just by listing it.
#pragma once

#include <cstddef>

#include "ui/framework/win.h"

namespace fw {

class CCmdTarget;

// How an entry's handler is called.
enum class HandlerKind {
  kCommand,        // WM_COMMAND with the entry's id: void ()
  kVoid,           // void ()
  kSysCommand,     // WM_SYSCOMMAND: void (UINT id, LPARAM)
  kQueryDragIcon,  // WM_QUERYDRAGICON: HCURSOR ()
};

// The handler, as a member of the root class; kind says which one is set.
union Handler {
  void (CCmdTarget::*pfnVoid)();
  void (CCmdTarget::*pfnSysCommand)(UINT, LPARAM);
  HCURSOR (CCmdTarget::*pfnQueryDragIcon)();
};

struct MessageEntry {
  UINT message;
  UINT id;  // the command id for kCommand, 0 otherwise
  HandlerKind kind;
  Handler handler;
};

struct MessageMap {
  const MessageMap* base;  // nullptr ends the chain
  const MessageEntry* entries;
  size_t count;

  // The first entry for the message (and command id) along the chain.
  const MessageEntry* Find(UINT message, UINT id) const;
};

// Entry makers; T is the class whose member handles the message.
template <class T>
MessageEntry OnCommand(UINT id, void (T::*f)()) {
  MessageEntry e{WM_COMMAND, id, HandlerKind::kCommand, {}};
  e.handler.pfnVoid = static_cast<void (CCmdTarget::*)()>(f);
  return e;
}
template <class T>
MessageEntry OnPaintEntry(void (T::*f)()) {
  MessageEntry e{WM_PAINT, 0, HandlerKind::kVoid, {}};
  e.handler.pfnVoid = static_cast<void (CCmdTarget::*)()>(f);
  return e;
}
template <class T>
MessageEntry OnSysCommandEntry(void (T::*f)(UINT, LPARAM)) {
  MessageEntry e{WM_SYSCOMMAND, 0, HandlerKind::kSysCommand, {}};
  e.handler.pfnSysCommand = static_cast<void (CCmdTarget::*)(UINT, LPARAM)>(f);
  return e;
}
template <class T>
MessageEntry OnQueryDragIconEntry(HCURSOR (T::*f)()) {
  MessageEntry e{WM_QUERYDRAGICON, 0, HandlerKind::kQueryDragIcon, {}};
  e.handler.pfnQueryDragIcon = static_cast<HCURSOR (CCmdTarget::*)()>(f);
  return e;
}

}  // namespace fw
