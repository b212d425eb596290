// Presses Ctrl+C for a test: starts a console program on this process's
// console, waits until its output shows a given text, then sends the
// console's Ctrl+C event to every process on the console (this one takes
// it and goes on) and waits for the program to end.
//
//   console_ctrl.exe [--stdout-unread] OUTFILE TEXT PROGRAM [ARGS...]
//
// The program's stdout and stderr go to OUTFILE; with --stdout-unread its
// stdout is a pipe of the smallest size that nothing ever reads (a reader
// that has stopped), and only stderr goes to OUTFILE. The exit status is the
// program's; 3 when it ended before TEXT appeared, 4 when it did not end
// within 60 s of the event (it is then terminated), 2 on a usage or system
// error. The console must be a real one: under Wine, run this on a
// terminal (a pseudo-terminal will do).
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

BOOL WINAPI KeepRunning(DWORD) { return TRUE; }

// The command line of argv[from..], each quoted as CommandLineToArgvW
// reads it back.
std::wstring CommandLine(int argc, wchar_t** argv, int from) {
  std::wstring line;
  for (int i = from; i < argc; ++i) {
    if (!line.empty()) line += L' ';
    line += L'"';
    std::wstring arg = argv[i];
    std::size_t slashes = 0;
    for (wchar_t c : arg) {
      if (c == L'\\') {
        ++slashes;
        continue;
      }
      if (c == L'"') line.append(slashes * 2 + 1, L'\\');
      else line.append(slashes, L'\\');
      slashes = 0;
      line += c;
    }
    line.append(slashes * 2, L'\\');
    line += L'"';
  }
  return line;
}

std::string Contents(const wchar_t* path) {
  HANDLE f = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) return std::string();
  std::string text;
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(f, buffer, sizeof buffer, &got, nullptr) && got > 0) text.append(buffer, got);
  CloseHandle(f);
  return text;
}

std::string Narrow(const wchar_t* text) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(n > 0 ? n - 1 : 0, '\0');
  if (n > 1) WideCharToMultiByte(CP_UTF8, 0, text, -1, &out[0], n, nullptr, nullptr);
  return out;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const bool unread = argc > 1 && std::wstring(argv[1]) == L"--stdout-unread";
  if (unread) {
    --argc;
    ++argv;
  }
  if (argc < 4) {
    std::fprintf(stderr,
                 "usage: console_ctrl.exe [--stdout-unread] OUTFILE TEXT PROGRAM [ARGS...]\n");
    return 2;
  }
  const wchar_t* out_path = argv[1];
  const std::string wanted = Narrow(argv[2]);
  SetConsoleCtrlHandler(KeepRunning, TRUE);

  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE out = CreateFileW(out_path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           &inherit, CREATE_ALWAYS, 0, nullptr);
  if (out == INVALID_HANDLE_VALUE) {
    std::fprintf(stderr, "console_ctrl: cannot create the output file (%lu)\n", GetLastError());
    return 2;
  }
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  si.hStdOutput = out;
  si.hStdError = out;
  HANDLE pipe_read = nullptr, pipe_write = nullptr;
  if (unread) {
    if (!CreatePipe(&pipe_read, &pipe_write, &inherit, 1) ||
        !SetHandleInformation(pipe_read, HANDLE_FLAG_INHERIT, 0)) {
      std::fprintf(stderr, "console_ctrl: cannot make the pipe (%lu)\n", GetLastError());
      return 2;
    }
    si.hStdOutput = pipe_write;
  }
  PROCESS_INFORMATION pi{};
  std::wstring command = CommandLine(argc, argv, 3);
  if (!CreateProcessW(nullptr, &command[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si,
                      &pi)) {
    std::fprintf(stderr, "console_ctrl: cannot start the program (%lu)\n", GetLastError());
    return 2;
  }
  CloseHandle(out);
  if (pipe_write != nullptr) CloseHandle(pipe_write);  // pipe_read stays open, never read

  for (;;) {
    if (Contents(out_path).find(wanted) != std::string::npos) break;
    if (WaitForSingleObject(pi.hProcess, 50) == WAIT_OBJECT_0) {
      std::fprintf(stderr, "console_ctrl: the program ended before \"%s\" appeared\n",
                   wanted.c_str());
      return 3;
    }
  }
  if (!GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) {
    std::fprintf(stderr, "console_ctrl: GenerateConsoleCtrlEvent failed (%lu)\n",
                 GetLastError());
    TerminateProcess(pi.hProcess, 2);
    return 2;
  }
  const DWORD pressed = GetTickCount();
  if (WaitForSingleObject(pi.hProcess, 60000) != WAIT_OBJECT_0) {
    std::fprintf(stderr, "console_ctrl: the program did not end after Ctrl+C\n");
    TerminateProcess(pi.hProcess, 4);
    return 4;
  }
  // For the test's bound on how long the program took to end.
  std::fprintf(stderr, "console_ctrl: the program ended %lu ms after Ctrl+C\n",
               static_cast<unsigned long>(GetTickCount() - pressed));
  DWORD code = 2;
  GetExitCodeProcess(pi.hProcess, &code);
  return static_cast<int>(code);
}
