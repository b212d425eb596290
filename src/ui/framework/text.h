// Texts live as UTF-8 in the code and cross to the UTF-16 Win32 API here.
#pragma once

#include <string>

#include "ui/framework/win.h"

namespace fw {

std::wstring Widen(const std::string& utf8);
std::string Narrow(const std::wstring& utf16);

// A string-table entry of the module; empty when there is none.
std::wstring LoadResString(HINSTANCE module, UINT id);

}  // namespace fw
