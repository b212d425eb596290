// Shared between the driver and its probe DLL. A window's menus cannot be
// read from another process under Wine, so the driver hooks the program's
// thread with the probe, which reads the system menu in the program's own
// process and hands the entries back through named shared memory.
#pragma once

#include <windows.h>

#define VELMO_PROBE_MAPPING L"Local\\velmo_ui_probe_menu"
#define VELMO_PROBE_DONE L"Local\\velmo_ui_probe_done"
#define VELMO_PROBE_MESSAGE L"velmo_ui_probe_read_system_menu"

// The shared block: one line per entry, "id<TAB>flags<TAB>text\n", where
// flags is 'S' for a separator and '-' otherwise.
struct ProbeBlock {
  LONG ready;
  LONG count;  // -1: the window has no system menu
  wchar_t text[8192];
};
