#include "cli/console_output.h"

#ifdef _WIN32
#include <windows.h>

#include <vector>

#include "cli/interrupt.h"
#else
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "cli/interrupt.h"
#include "serial/fd_transfer.h"
#endif

namespace velmo::cli {

namespace {
std::string g_error;
std::string (*g_painter[2])(const std::string&) = {nullptr, nullptr};

// The text as it goes out: painted where a painter is set for the stream.
std::string Shown(ConsoleStream stream, const std::string& text) {
  const auto painter = g_painter[stream == ConsoleStream::kOut ? 0 : 1];
  return painter ? painter(text) : text;
}

bool Failed(const std::string& why) {
  // The default text matters: an empty g_error means no failure, so a failure without a reason
  // still has to leave something.
  if (g_error.empty()) g_error = why.empty() ? "write failed" : why;
  return false;
}
}  // namespace

std::string OutputError() { return g_error; }

void SetConsolePainter(ConsoleStream stream, std::string (*painter)(const std::string&)) {
  g_painter[stream == ConsoleStream::kOut ? 0 : 1] = painter;
}

#ifdef _WIN32

namespace {

// How long a write that does not end is waited for once a signal has come,
// and the slices of that wait (a signal comes on a thread of its own).
constexpr DWORD kAfterSignalMs = 300;
constexpr DWORD kSliceMs = 100;

// A pipe nobody reads holds a synchronous WriteFile for good, and an
// anonymous pipe cannot be written overlapped or told how much room it has.
// So a pipe's writes are made by a thread of its own, on a copy of the text
// the thread owns: the caller waits for it, and once a signal has come it
// waits kAfterSignalMs at most and gives up; the thread is left in its
// write until the process ends, and the stream takes nothing more.
struct PipeWriter {
  SRWLOCK lock = SRWLOCK_INIT;
  HANDLE thread = nullptr;
  HANDLE go = nullptr;    // auto-reset: a write is handed over
  HANDLE done = nullptr;  // auto-reset: it returned
  HANDLE handle = nullptr;
  std::vector<char> bytes;
  DWORD written = 0;
  BOOL ok = FALSE;
  DWORD error = 0;
  bool stuck = false;  // a write given up on is still under way
};

PipeWriter g_pipe[2];
volatile LONG g_gave_up = 0;  // a signal came and a write was given up on

DWORD WINAPI PipeThread(void* param) {
  PipeWriter& w = *static_cast<PipeWriter*>(param);
  for (;;) {
    if (::WaitForSingleObject(w.go, INFINITE) != WAIT_OBJECT_0) return 0;
    w.written = 0;
    w.ok = ::WriteFile(w.handle, w.bytes.data(), static_cast<DWORD>(w.bytes.size()), &w.written,
                       nullptr);
    w.error = w.ok ? 0 : ::GetLastError();
    ::SetEvent(w.done);
  }
}

bool StartPipeThread(PipeWriter& w) {
  if (w.thread != nullptr) return true;
  w.go = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
  w.done = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (w.go != nullptr && w.done != nullptr)
    w.thread = ::CreateThread(nullptr, 64 * 1024, PipeThread, &w,
                              STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  return w.thread != nullptr;
}

bool WritePipe(ConsoleStream stream, HANDLE handle, const std::string& bytes) {
  PipeWriter& w = g_pipe[stream == ConsoleStream::kOut ? 0 : 1];
  ::AcquireSRWLockExclusive(&w.lock);
  struct Release {
    PipeWriter& w;
    ~Release() { ::ReleaseSRWLockExclusive(&w.lock); }
  } release{w};
  if (w.stuck) {
    if (::WaitForSingleObject(w.done, 0) != WAIT_OBJECT_0)
      return Failed("the output is not being read");
    w.stuck = false;  // the write given up on ended after all
  }
  if (!StartPipeThread(w)) {
    // No thread: written here, as a file is.
    DWORD written = 0;
    if (!::WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) ||
        written != bytes.size())
      return Failed("error " + std::to_string(::GetLastError()));
    return true;
  }
  w.handle = handle;
  w.bytes.assign(bytes.begin(), bytes.end());
  ::SetEvent(w.go);
  DWORD signal_seen = 0;
  bool seen = false;
  while (::WaitForSingleObject(w.done, kSliceMs) != WAIT_OBJECT_0) {
    if (ReceivedSignal() == 0) continue;
    if (!seen) {
      seen = true;
      signal_seen = ::GetTickCount();
    }
    if (g_gave_up != 0 || ::GetTickCount() - signal_seen >= kAfterSignalMs) {
      ::InterlockedExchange(&g_gave_up, 1);
      w.stuck = true;
      return Failed("the output is not being read");
    }
  }
  if (!w.ok || w.written != bytes.size()) return Failed("error " + std::to_string(w.error));
  return true;
}

}  // namespace

bool WriteConsoleText(ConsoleStream stream, const std::string& text) {
  if (text.empty()) return true;
  const std::string utf8 = Shown(stream, text);
  const HANDLE handle = ::GetStdHandle(
      stream == ConsoleStream::kOut ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
  if (handle == INVALID_HANDLE_VALUE || handle == nullptr) return true;
  const int size = static_cast<int>(utf8.size());
  DWORD mode = 0;
  if (::GetConsoleMode(handle, &mode)) {
    const int wide_size =
        ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
    if (wide_size > 0) {
      // A vector, not a std::wstring: the wide string class of libstdc++
      // comes whole, some 35 KB of the program, for this one buffer.
      std::vector<wchar_t> wide(static_cast<std::size_t>(wide_size));
      ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, wide.data(), wide_size);
      DWORD written = 0;
      if (!::WriteConsoleW(handle, wide.data(), static_cast<DWORD>(wide.size()),
                           &written, nullptr))
        return Failed("console write failed");
      return true;
    }
  }
  // A pipe or a file: the bytes as they are.
  if (::GetFileType(handle) != FILE_TYPE_DISK) return WritePipe(stream, handle, utf8);
  DWORD written = 0;
  if (!::WriteFile(handle, utf8.data(), static_cast<DWORD>(size), &written,
                   nullptr) ||
      written != static_cast<DWORD>(size))
    return Failed("error " + std::to_string(::GetLastError()));
  return true;
}

#else

namespace {

// How long output that cannot be taken is waited for once a signal has come:
// a terminal that drains within it still shows the last lines, and one
// stopped (Ctrl+S) or a pipe nobody reads cannot hold the run's end.
constexpr int kAfterSignalMs = 300;
// A wait for room is cut in slices this long, for a signal that came to
// another thread to be seen too.
constexpr int kSliceMs = 100;

// One output stream. A terminal or a pipe is written through an open file
// description of our own, non-blocking: the one stdout and stderr share
// with the shell must stay as it is, and a blocking write to a stopped
// terminal outlives any signal that comes before it starts.
struct Stream {
  explicit Stream(int descriptor) : fd(descriptor) {}
  int fd;
  std::mutex lock;
  bool looked = false;
  int own = -1;          // our non-blocking description, or -1
  bool socket = false;   // written with send(MSG_DONTWAIT)
};

Stream g_out(STDOUT_FILENO), g_err(STDERR_FILENO);
// A signal has come and output has already been given up on once: later
// texts are tried once and not waited for.
std::atomic<bool> g_gave_up{false};
std::atomic<long long> g_signal_seen_ms{-1};

long long NowMs() { return static_cast<long long>(serial::FdTransfers::NowMs()); }

void Look(Stream& s) {
  if (s.looked) return;
  s.looked = true;
  struct stat st {};
  if (::fstat(s.fd, &st) != 0) return;
  if (S_ISSOCK(st.st_mode)) {
    s.socket = true;
    return;
  }
  if (!S_ISCHR(st.st_mode) && !S_ISFIFO(st.st_mode)) return;  // a file never blocks
  const std::string path = "/proc/self/fd/" + std::to_string(s.fd);
  const int own = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (own < 0) return;
  struct stat again {};
  if (::fstat(own, &again) != 0 || again.st_dev != st.st_dev || again.st_ino != st.st_ino ||
      again.st_rdev != st.st_rdev) {
    ::close(own);
    return;
  }
  s.own = own;
}

// Waits until `fd` takes more; false when a signal has come and the output
// has not been taken within kAfterSignalMs of it.
bool WaitForRoom(int fd) {
  for (;;) {
    if (ReceivedSignal() != 0) {
      if (g_gave_up.load()) return false;
      long long seen = g_signal_seen_ms.load();
      if (seen < 0) {
        seen = NowMs();
        g_signal_seen_ms.store(seen);
      }
      if (NowMs() - seen >= kAfterSignalMs) {
        g_gave_up.store(true);
        return false;
      }
    }
    pollfd p{fd, POLLOUT, 0};
    const int n = ::poll(&p, 1, kSliceMs);
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return true;  // the write says what is wrong
  }
}

bool WriteAll(Stream& s, const std::string& text) {
  Look(s);
  const int fd = s.own >= 0 ? s.own : s.fd;
  const bool waits = s.own >= 0 || s.socket;
  std::size_t done = 0;
  while (done < text.size()) {
    std::size_t chunk = text.size() - done;
    // A blocking pipe or terminal we could not open afresh: a write no
    // larger than PIPE_BUF after POLLOUT does not block on a pipe.
    if (!waits && chunk > PIPE_BUF) chunk = PIPE_BUF;
    if (!waits && !WaitForRoom(fd)) return Failed("the output is not being read");
    const ssize_t n = s.socket ? ::send(fd, text.data() + done, chunk, MSG_DONTWAIT | MSG_NOSIGNAL)
                               : ::write(fd, text.data() + done, chunk);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (waits && !WaitForRoom(fd)) return Failed("the output is not being read");
      continue;
    }
    return Failed(n < 0 ? std::strerror(errno) : "");
  }
  return true;
}

}  // namespace

bool WriteConsoleText(ConsoleStream stream, const std::string& text) {
  if (text.empty()) return true;
  const std::string utf8 = Shown(stream, text);
  Stream& s = stream == ConsoleStream::kOut ? g_out : g_err;
  std::lock_guard<std::mutex> hold(s.lock);
  return WriteAll(s, utf8);
}

#endif

}  // namespace velmo::cli
