// A console program that works VelmoModemConfig's windows as a user would,
// from another process. It reads one command per line (from stdin, or the
// file given with --script) and answers each with one JSON object per line
// (on stdout, or the file given with --out):
//
//   find-main MS              wait for the main dialog; remembers it
//   state                     both lists' count and selection, focus, enabled
//   items port|rate           the list's entries
//   select port|rate INDEX    choose an entry (-1: none), notifying the dialog
//   press ok|cancel           click a button
//   key enter|esc|f1          a key press on the focused control
//   syscommand ID             a system-menu command
//   sysmenu                   the system menu's entries
//   wait-owned MS             wait for a dialog or message box owned by the
//                             main dialog: caption, texts, icon, buttons
//   close-owned ok|cancel|close
//   close-main wm_close|sc_close
//   wait-gone MS              wait until the main dialog no longer exists
//   wait-exit MS              wait until the program's process has ended
//   windows                   the program's visible top-level windows
//   help-spy                  stand in for the help viewer from now on
//   help-wait MS              the help request that came: command, data, file
//
// Every answer has "ok"; a failure says why in "error". With --desktop NAME
// the driver works on that Wine desktop (explorer /desktop=NAME) instead of
// the default one.
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "menu_probe.h"

namespace {

const wchar_t kMainCaption[] =
    L"\u0412\u0415\u041b\u041c\u041e - "                               // ВЕЛМО -
    L"\u041a\u043e\u043d\u0444\u0438\u0433\u0443\u0440\u0430\u0442\u043e\u0440 "  // Конфигуратор
    L"\u043c\u043e\u0434\u0435\u043c\u0430  "                          // модема
    L"(\u0432\u0435\u0440\u0441\u0438\u044f 1.01)";                    // (версия 1.01)
const int kPortList = 1169;
const int kRateList = 1170;
const int kMessageBoxText = 0xFFFF;

std::string Utf8(const std::wstring& w) {
  if (w.empty()) return std::string();
  int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), (int)w.size(), nullptr, 0,
                              nullptr, nullptr);
  std::string s(n, '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), (int)w.size(), &s[0], n, nullptr,
                      nullptr);
  return s;
}

std::wstring Wide(const std::string& s) {
  if (s.empty()) return std::wstring();
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), (int)s.size(), nullptr, 0);
  std::wstring w(n, L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), (int)s.size(), &w[0], n);
  return w;
}

std::string Json(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04x", c);
      out += esc;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}
std::string Json(const std::wstring& s) { return Json(Utf8(s)); }
std::string Json(bool b) { return b ? "true" : "false"; }
std::string Json(long long n) { return std::to_string(n); }

// Builds one answer line.
class Answer {
 public:
  Answer& Add(const char* key, const std::string& json) {
    m_body += ",\"" + std::string(key) + "\":" + json;
    return *this;
  }
  std::string Ok() const { return "{\"ok\":true" + m_body + "}"; }
  static std::string Error(const std::string& why) {
    return "{\"ok\":false,\"error\":" + Json(why) + "}";
  }

 private:
  std::string m_body;
};

std::wstring WindowText(HWND hwnd) {
  // WM_GETTEXT works across processes; GetWindowText may not for controls.
  LRESULT n = SendMessageW(hwnd, WM_GETTEXTLENGTH, 0, 0);
  std::wstring text(static_cast<size_t>(n) + 1, L'\0');
  n = SendMessageW(hwnd, WM_GETTEXT, text.size(), (LPARAM)&text[0]);
  text.resize(static_cast<size_t>(n));
  return text;
}

// Which of the system's message-box icons an icon control shows, told by
// the colour it paints on the screen: the error icon is red, the warning
// icon yellow, the information and question icons blue. (Another process's
// icon handle cannot be looked into under Wine; its pixels can.)
std::string IconColour(HWND control) {
  RECT r;
  if (!GetWindowRect(control, &r)) return "none";
  for (int attempt = 0; attempt < 20; ++attempt) {
    HDC screen = GetDC(nullptr);
    int red = 0, yellow = 0, blue = 0;
    for (LONG y = r.top; y < r.bottom; ++y)
      for (LONG x = r.left; x < r.right; ++x) {
        const COLORREF c = GetPixel(screen, x, y);
        const int R = GetRValue(c), G = GetGValue(c), B = GetBValue(c);
        if (R > 160 && G < 100 && B < 100) ++red;
        else if (R > 160 && G > 160 && B < 100) ++yellow;
        else if (B > 160 && R < 100) ++blue;
      }
    ReleaseDC(nullptr, screen);
    const int most = std::max(red, std::max(yellow, blue));
    if (most >= 20) return most == red ? "red" : most == yellow ? "yellow" : "blue";
    Sleep(100);  // not painted yet
  }
  return "other";
}

std::wstring ClassOf(HWND hwnd) {
  wchar_t name[64] = {};
  GetClassNameW(hwnd, name, 64);
  return name;
}

// Polls until found() gives a window or the time runs out.
template <class F>
HWND WaitFor(DWORD ms, F found) {
  const DWORD start = GetTickCount();
  for (;;) {
    if (HWND h = found()) return h;
    if (GetTickCount() - start >= ms) return nullptr;
    Sleep(50);
  }
}

struct FindOwned {
  HWND owner;
  HWND found;
};

BOOL CALLBACK FindOwnedProc(HWND hwnd, LPARAM lp) {
  auto* f = reinterpret_cast<FindOwned*>(lp);
  if (hwnd != f->owner && GetWindow(hwnd, GW_OWNER) == f->owner &&
      IsWindowVisible(hwnd) && ClassOf(hwnd) == L"#32770") {
    f->found = hwnd;
    return FALSE;
  }
  return TRUE;
}

// Stands in for the help viewer: WinHelp hands its request to the window of
// class MS_WINHELP, when there is one, as a WM_COPYDATA whose data is a
// WINHELP block (WORD size, WORD command, LONG data, LONG reserved, WORD
// offset of the file name, WORD offset of extra data).
struct HelpRequest {
  bool seen = false;
  unsigned command = 0;
  unsigned long data = 0;
  std::string file;
};
HelpRequest g_help;

LRESULT CALLBACK HelpSpyProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_COPYDATA) {
    const auto* cds = reinterpret_cast<const COPYDATASTRUCT*>(lp);
    const auto* p = static_cast<const unsigned char*>(cds->lpData);
    if (p && cds->cbData >= 16) {
      WORD size, command, ofs_file;
      LONG data;
      std::memcpy(&size, p, 2);
      std::memcpy(&command, p + 2, 2);
      std::memcpy(&data, p + 4, 4);
      std::memcpy(&ofs_file, p + 12, 2);
      g_help.seen = true;
      g_help.command = command;
      g_help.data = static_cast<unsigned long>(data);
      if (ofs_file && ofs_file < cds->cbData)
        g_help.file.assign(reinterpret_cast<const char*>(p + ofs_file),
                           strnlen(reinterpret_cast<const char*>(p + ofs_file),
                                   cds->cbData - ofs_file));
    }
    return TRUE;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

class Driver {
 public:
  std::string Run(const std::string& line) {
    std::istringstream in(line);
    std::string cmd;
    in >> cmd;
    std::vector<std::string> args;
    for (std::string a; in >> a;) args.push_back(a);
    if (cmd == "find-main") return FindMain(Ms(args, 0));
    if (cmd == "windows") return Windows();
    if (cmd == "help-spy") return HelpSpy();
    if (cmd == "help-wait") return HelpWait(Ms(args, 0));
    if (cmd == "wait-exit") return WaitExit(Ms(args, 0));
    if (!m_main || !IsWindow(m_main)) {
      if (cmd == "wait-gone") return Answer().Ok();
      return Answer::Error("no main dialog (find-main first)");
    }
    if (cmd == "state") return State();
    if (cmd == "items") return Items(List(args));
    if (cmd == "select") return Select(List(args), args.size() > 1 ? args[1] : "");
    if (cmd == "press") return Press(args.empty() ? "" : args[0]);
    if (cmd == "key") return Key(args.empty() ? "" : args[0]);
    if (cmd == "syscommand") return SysCommand(args.empty() ? "" : args[0]);
    if (cmd == "sysmenu") return SysMenu();
    if (cmd == "wait-owned") return WaitOwned(Ms(args, 0));
    if (cmd == "close-owned") return CloseOwned(args.empty() ? "" : args[0]);
    if (cmd == "close-main") return CloseMain(args.empty() ? "" : args[0]);
    if (cmd == "wait-gone") return WaitGone(Ms(args, 0));
    return Answer::Error("unknown command: " + cmd);
  }

 private:
  static DWORD Ms(const std::vector<std::string>& args, size_t i) {
    return i < args.size() ? std::strtoul(args[i].c_str(), nullptr, 10) : 10000;
  }
  static int List(const std::vector<std::string>& args) {
    if (args.empty()) return 0;
    if (args[0] == "port") return kPortList;
    if (args[0] == "rate") return kRateList;
    return 0;
  }

  HWND m_helpSpy = nullptr;

  std::string FindMain(DWORD ms) {
    m_main = WaitFor(ms, [] {
      HWND h = FindWindowW(L"#32770", kMainCaption);
      return h && IsWindowVisible(h) ? h : nullptr;
    });
    if (!m_main) return Answer::Error("main dialog not found");
    m_thread = GetWindowThreadProcessId(m_main, &m_pid);
    RECT r;
    GetWindowRect(m_main, &r);
    LONG style = GetWindowLongW(m_main, GWL_STYLE);
    return Answer()
        .Add("caption", Json(WindowText(m_main)))
        .Add("pid", Json((long long)m_pid))
        .Add("style", Json((long long)(DWORD)style))
        .Add("owner", Json(GetWindow(m_main, GW_OWNER) != nullptr))
        .Add("rect", "[" + std::to_string(r.left) + "," + std::to_string(r.top) +
                         "," + std::to_string(r.right) + "," +
                         std::to_string(r.bottom) + "]")
        .Ok();
  }

  HWND Focus() {
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    if (!GetGUIThreadInfo(m_thread, &info)) return nullptr;
    return info.hwndFocus;
  }

  std::string ListState(int id) {
    HWND list = GetDlgItem(m_main, id);
    return "{\"count\":" +
           std::to_string(SendMessageW(list, CB_GETCOUNT, 0, 0)) +
           ",\"sel\":" + std::to_string(SendMessageW(list, CB_GETCURSEL, 0, 0)) +
           "}";
  }

  std::string State() {
    HWND focus = Focus();
    return Answer()
        .Add("port", ListState(kPortList))
        .Add("rate", ListState(kRateList))
        .Add("focus", Json((long long)(focus ? GetDlgCtrlID(focus) : 0)))
        .Add("focus_text", Json(focus ? WindowText(focus) : std::wstring()))
        .Add("enabled", Json(IsWindowEnabled(m_main) != FALSE))
        .Ok();
  }

  std::string Items(int id) {
    if (!id) return Answer::Error("items port|rate");
    HWND list = GetDlgItem(m_main, id);
    const LRESULT n = SendMessageW(list, CB_GETCOUNT, 0, 0);
    std::string items = "[";
    for (LRESULT i = 0; i < n; ++i) {
      const LRESULT len = SendMessageW(list, CB_GETLBTEXTLEN, i, 0);
      std::wstring text(static_cast<size_t>(len) + 1, L'\0');
      SendMessageW(list, CB_GETLBTEXT, i, (LPARAM)&text[0]);
      text.resize(static_cast<size_t>(len));
      items += (i ? "," : "") + Json(text);
    }
    return Answer().Add("items", items + "]").Ok();
  }

  std::string Select(int id, const std::string& index) {
    if (!id || index.empty()) return Answer::Error("select port|rate INDEX");
    HWND list = GetDlgItem(m_main, id);
    const long i = std::strtol(index.c_str(), nullptr, 10);
    SendMessageW(list, CB_SETCURSEL, (WPARAM)i, 0);
    // What the list tells its dialog after a user's choice.
    SendMessageW(m_main, WM_COMMAND, MAKEWPARAM(id, CBN_SELCHANGE), (LPARAM)list);
    return Answer().Add("sel", Json((long long)SendMessageW(list, CB_GETCURSEL, 0, 0))).Ok();
  }

  // Posted, not sent: the dialog's handler may run for seconds and show
  // message boxes, and the driver must stay free to read them.
  std::string Press(const std::string& which) {
    const int id = which == "ok" ? IDOK : which == "cancel" ? IDCANCEL : 0;
    if (!id) return Answer::Error("press ok|cancel");
    HWND button = GetDlgItem(m_main, id);
    PostMessageW(m_main, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), (LPARAM)button);
    return Answer().Ok();
  }

  std::string HelpSpy() {
    WNDCLASSW wc{};
    wc.lpfnWndProc = HelpSpyProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"MS_WINHELP";
    RegisterClassW(&wc);  // fails harmlessly when already registered
    if (!m_helpSpy)
      m_helpSpy = CreateWindowW(L"MS_WINHELP", L"", WS_POPUP, 0, 0, 0, 0,
                                nullptr, nullptr, wc.hInstance, nullptr);
    if (!m_helpSpy) return Answer::Error("cannot make the help window");
    g_help = HelpRequest{};
    return Answer().Ok();
  }

  std::string HelpWait(DWORD ms) {
    const DWORD start = GetTickCount();
    while (!g_help.seen && GetTickCount() - start < ms) {
      MSG msg;
      while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
      if (!g_help.seen) MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
    }
    if (!g_help.seen) return Answer::Error("no help request");
    return Answer()
        .Add("command", Json((long long)g_help.command))
        .Add("data", Json((long long)g_help.data))
        .Add("file", Json(g_help.file))
        .Ok();
  }

  std::string Key(const std::string& name) {
    const UINT vk = name == "enter" ? VK_RETURN
                    : name == "esc" ? VK_ESCAPE
                    : name == "f1"  ? VK_F1
                                    : 0;
    if (!vk) return Answer::Error("key enter|esc|f1");
    HWND target = Focus();
    if (!target) target = m_main;
    const UINT scan = MapVirtualKeyW(vk, MAPVK_VK_TO_VSC);
    PostMessageW(target, WM_KEYDOWN, vk, 1 | (scan << 16));
    PostMessageW(target, WM_KEYUP, vk, 1 | (scan << 16) | 0xC0000000u);
    return Answer().Add("target", Json((long long)GetDlgCtrlID(target))).Ok();
  }

  std::string SysCommand(const std::string& id) {
    if (id.empty()) return Answer::Error("syscommand ID");
    PostMessageW(m_main, WM_SYSCOMMAND, std::strtoul(id.c_str(), nullptr, 0), 0);
    return Answer().Ok();
  }

  // Read inside the program's process by the probe DLL (menu_probe.cpp).
  std::string SysMenu() {
    HMODULE probe = LoadLibraryW(L"velmo_ui_probe.dll");
    FARPROC proc = probe ? GetProcAddress(probe, "ProbeHook@12") : nullptr;
    if (!proc && probe) proc = GetProcAddress(probe, "ProbeHook");
    HOOKPROC hook = nullptr;
    static_assert(sizeof proc == sizeof hook, "function pointers");
    std::memcpy(&hook, &proc, sizeof hook);
    if (!hook) return Answer::Error("cannot load velmo_ui_probe.dll");
    HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr,
                                        PAGE_READWRITE, 0, sizeof(ProbeBlock),
                                        VELMO_PROBE_MAPPING);
    HANDLE done = CreateEventW(nullptr, TRUE, FALSE, VELMO_PROBE_DONE);
    auto* block = static_cast<ProbeBlock*>(
        MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, sizeof(ProbeBlock)));
    std::string answer;
    HHOOK hhook = SetWindowsHookExW(WH_GETMESSAGE, hook, probe, m_thread);
    if (!block || !hhook) {
      answer = Answer::Error("cannot hook the program's thread");
    } else {
      block->ready = 0;
      PostMessageW(m_main, RegisterWindowMessageW(VELMO_PROBE_MESSAGE), 0, 0);
      if (WaitForSingleObject(done, 10000) != WAIT_OBJECT_0 || !block->ready) {
        answer = Answer::Error("the probe did not answer");
      } else if (block->count < 0) {
        answer = Answer::Error("no system menu");
      } else {
        std::string items = "[";
        std::wistringstream lines(block->text);
        for (std::wstring line; std::getline(lines, line);) {
          const size_t t1 = line.find(L'\t'), t2 = line.find(L'\t', t1 + 1);
          if (t1 == std::wstring::npos || t2 == std::wstring::npos) continue;
          items += std::string(items.size() > 1 ? "," : "") + "{\"id\":" +
                   Utf8(line.substr(0, t1)) + ",\"separator\":" +
                   Json(line[t1 + 1] == L'S') +
                   ",\"text\":" + Json(line.substr(t2 + 1)) + "}";
        }
        answer = Answer().Add("items", items + "]").Ok();
      }
    }
    if (hhook) UnhookWindowsHookEx(hhook);
    if (block) UnmapViewOfFile(block);
    if (done) CloseHandle(done);
    if (mapping) CloseHandle(mapping);
    FreeLibrary(probe);
    return answer;
  }

  HWND Owned() {
    FindOwned f{m_main, nullptr};
    EnumWindows(&FindOwnedProc, (LPARAM)&f);
    return f.found;
  }

  std::string WaitOwned(DWORD ms) {
    HWND box = WaitFor(ms, [this] { return Owned(); });
    if (!box) return Answer::Error("no window owned by the main dialog");
    // The dialog manager disables the owner just after showing the window.
    HWND main = m_main;
    WaitFor(2000, [main] { return IsWindowEnabled(main) ? nullptr : main; });
    std::string texts = "[", buttons = "[";
    std::string icon = "none";
    std::wstring message;
    for (HWND c = GetWindow(box, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
      if (!IsWindowVisible(c)) continue;
      const std::wstring cls = ClassOf(c);
      const LONG style = GetWindowLongW(c, GWL_STYLE);
      if (_wcsicmp(cls.c_str(), L"Static") == 0) {
        if ((style & SS_TYPEMASK) == SS_ICON) {
          if (icon == "none" && SendMessageW(c, STM_GETICON, 0, 0) != 0)
            icon = IconColour(c);
        } else {
          texts += (texts.size() > 1 ? "," : "") + Json(WindowText(c));
          if (GetDlgCtrlID(c) == kMessageBoxText) message = WindowText(c);
        }
      } else if (_wcsicmp(cls.c_str(), L"Button") == 0) {
        buttons += (buttons.size() > 1 ? "," : "") + Json(WindowText(c));
      }
    }
    return Answer()
        .Add("caption", Json(WindowText(box)))
        .Add("text", Json(message))
        .Add("texts", texts + "]")
        .Add("buttons", buttons + "]")
        .Add("icon", Json(icon))
        .Add("main_enabled", Json(IsWindowEnabled(m_main) != FALSE))
        .Ok();
  }

  std::string CloseOwned(const std::string& how) {
    HWND box = Owned();
    if (!box) return Answer::Error("no window owned by the main dialog");
    if (how == "ok")
      PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                   (LPARAM)GetDlgItem(box, IDOK));
    else if (how == "cancel")
      PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    else if (how == "close")
      PostMessageW(box, WM_CLOSE, 0, 0);
    else
      return Answer::Error("close-owned ok|cancel|close");
    if (!WaitFor(10000, [box] { return IsWindow(box) ? nullptr : box; }))
      return Answer::Error("the window did not close");
    return Answer().Ok();
  }

  std::string CloseMain(const std::string& how) {
    if (how == "wm_close")
      PostMessageW(m_main, WM_CLOSE, 0, 0);
    else if (how == "sc_close")
      PostMessageW(m_main, WM_SYSCOMMAND, SC_CLOSE, 0);
    else
      return Answer::Error("close-main wm_close|sc_close");
    return Answer().Ok();
  }

  std::string WaitGone(DWORD ms) {
    HWND main = m_main;
    if (!WaitFor(ms, [main] { return IsWindow(main) ? nullptr : main; }))
      return Answer::Error("the main dialog is still there");
    return Answer().Ok();
  }

  std::string WaitExit(DWORD ms) {
    if (!m_pid) return Answer::Error("no program (find-main first)");
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, m_pid);
    if (!process) return Answer().Ok();  // already gone
    const DWORD r = WaitForSingleObject(process, ms);
    CloseHandle(process);
    if (r != WAIT_OBJECT_0) return Answer::Error("the program is still running");
    return Answer().Ok();
  }

  struct Collect {
    DWORD pid;
    std::string list;
  };
  static BOOL CALLBACK CollectProc(HWND h, LPARAM lp) {
    auto* c = reinterpret_cast<Collect*>(lp);
    DWORD pid = 0;
    GetWindowThreadProcessId(h, &pid);
    if (pid == c->pid && IsWindowVisible(h))
      c->list += std::string(c->list.size() > 1 ? "," : "") +
                 "{\"class\":" + Json(ClassOf(h)) +
                 ",\"caption\":" + Json(WindowText(h)) + "}";
    return TRUE;
  }

  std::string Windows() {
    Collect c{m_pid, "["};
    EnumWindows(&CollectProc, reinterpret_cast<LPARAM>(&c));
    return Answer().Add("windows", c.list + "]").Ok();
  }

  HWND m_main = nullptr;
  DWORD m_thread = 0;
  DWORD m_pid = 0;
};

}  // namespace

int main(int argc, char** argv) {
  std::ifstream script;
  std::FILE* out = stdout;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--script") == 0) {
      script.open(argv[i + 1]);
      if (!script) {
        std::fprintf(stderr, "cannot read %s\n", argv[i + 1]);
        return 2;
      }
    } else if (std::strcmp(argv[i], "--desktop") == 0) {
      const std::wstring name = Wide(argv[i + 1]);
      // The desktop appears once its explorer is up; give it time.
      HDESK desk = nullptr;
      for (int tries = 0; !desk && tries < 600; ++tries) {
        desk = OpenDesktopW(name.c_str(), 0, FALSE, GENERIC_ALL);
        if (!desk) Sleep(100);
      }
      if (!desk || !SetThreadDesktop(desk)) {
        std::fprintf(stderr, "cannot use desktop %s\n", argv[i + 1]);
        return 2;
      }
    } else if (std::strcmp(argv[i], "--out") == 0) {
      out = std::fopen(argv[i + 1], "wb");
      if (!out) {
        std::fprintf(stderr, "cannot write %s\n", argv[i + 1]);
        return 2;
      }
    } else {
      std::fprintf(stderr, "usage: ui_driver [--desktop NAME] [--script FILE] [--out FILE]\n");
      return 2;
    }
  }
  _setmode(_fileno(stdout), _O_BINARY);
  std::istream& in = script.is_open() ? static_cast<std::istream&>(script)
                                      : std::cin;
  Driver driver;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    const std::string answer = driver.Run(line);
    std::fprintf(out, "%s\n", answer.c_str());
    std::fflush(out);
  }
  if (out != stdout) std::fclose(out);
  return 0;
}
