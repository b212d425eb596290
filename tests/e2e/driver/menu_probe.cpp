// The probe DLL: a WH_GETMESSAGE hook that answers the driver's registered
// message by describing the target window's system menu.
#include "menu_probe.h"

#include <cwchar>

extern "C" __declspec(dllexport) LRESULT CALLBACK ProbeHook(int code,
                                                            WPARAM wParam,
                                                            LPARAM lParam) {
  // The same string gives the same message number in the driver's process and in this one.
  static const UINT kMessage = RegisterWindowMessageW(VELMO_PROBE_MESSAGE);
  const MSG* msg = reinterpret_cast<const MSG*>(lParam);
  // A message only peeked at comes through the hook again when it is removed; answering on removal
  // avoids a second answer.
  if (code == HC_ACTION && wParam == PM_REMOVE && msg->message == kMessage) {
    HANDLE mapping = OpenFileMappingW(FILE_MAP_WRITE, FALSE, VELMO_PROBE_MAPPING);
    HANDLE done = OpenEventW(EVENT_MODIFY_STATE, FALSE, VELMO_PROBE_DONE);
    auto* block = mapping ? static_cast<ProbeBlock*>(MapViewOfFile(
                                mapping, FILE_MAP_WRITE, 0, 0, sizeof(ProbeBlock)))
                          : nullptr;
    if (block) {
      HMENU menu = GetSystemMenu(msg->hwnd, FALSE);
      // With -1 the loop below does not run and the text stays empty.
      block->count = menu ? GetMenuItemCount(menu) : -1;
      size_t used = 0;
      // Counted in characters, as swprintf expects, not in bytes.
      const size_t room = sizeof block->text / sizeof block->text[0];
      for (LONG i = 0; i < block->count; ++i) {
        wchar_t text[256] = {};
        MENUITEMINFOW mi{};
        mi.cbSize = sizeof mi;
        mi.fMask = MIIM_FTYPE | MIIM_ID | MIIM_STRING;
        mi.dwTypeData = text;
        mi.cch = 255;
        GetMenuItemInfoW(menu, static_cast<UINT>(i), TRUE, &mi);
        const int n = std::swprintf(block->text + used, room - used,
                                    L"%u\t%lc\t%ls\n", mi.wID,
                                    (mi.fType & MFT_SEPARATOR) ? L'S' : L'-',
                                    text);
        // The entry did not fit; used still marks the end of the last whole line, where the
        // terminator below cuts off any partial one.
        if (n < 0) break;
        used += static_cast<size_t>(n);
      }
      block->text[used] = L'\0';
      // Set after the text is complete and before the event, because the driver reads ready once
      // the event wakes it.
      InterlockedExchange(&block->ready, 1);
      UnmapViewOfFile(block);
    }
    // Signalled even when the block could not be mapped: ready is then still 0, and the driver
    // reports a failure without sitting out its timeout.
    if (done) SetEvent(done);
    if (done) CloseHandle(done);
    if (mapping) CloseHandle(mapping);
  }
  return CallNextHookEx(nullptr, code, wParam, lParam);
}
