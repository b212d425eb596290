// The threads and locks of the many-port engine (the probe walks, the
// turns at once, the watch).
//
// On Linux these are std::thread and std::mutex. On Windows they are our own
// small classes on kernel32 and msvcrt: MinGW's std::thread and std::mutex
// are built on the winpthreads library, which would bring some 34 KB into a
// program that must stay small, for the few things used here (start a
// thread, join it, lock and unlock a mutex). The Windows classes have the
// same shape as the standard ones, as far as they go, and std::lock_guard
// works with Mutex.
#pragma once

#include <mutex>  // std::lock_guard, and std::mutex on Linux
#ifndef _WIN32
#include <thread>
#endif

#include <type_traits>
#include <utility>

namespace velmo::workbench {

#ifdef _WIN32

// A slim reader/writer lock taken exclusively. Not recursive.
class Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;
  void lock();
  void unlock();

 private:
  void* m_lock = nullptr;  // an SRWLOCK, initialised as SRWLOCK_INIT
};

class Thread {
 public:
  Thread() = default;
  template <class F>
  explicit Thread(F&& f) {
    Start(new Body<std::decay_t<F>>(std::forward<F>(f)));
  }
  Thread(Thread&& other) noexcept : m_handle(other.m_handle) { other.m_handle = nullptr; }
  // As with std::thread, dropping a thread that was never joined ends the
  // process.
  Thread& operator=(Thread&& other) noexcept;
  ~Thread();
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  bool joinable() const { return m_handle != nullptr; }
  void join();

 private:
  struct Task {
    virtual ~Task() = default;
    virtual void Run() = 0;
  };
  template <class F>
  struct Body : Task {
    explicit Body(F&& f) : fn(std::move(f)) {}
    explicit Body(const F& f) : fn(f) {}
    void Run() override { fn(); }
    F fn;
  };
  static unsigned __stdcall Entry(void* task);
  // Starts the thread, which owns and deletes the task; a thread that cannot
  // be started ends the process, as std::thread's uncaught error would.
  void Start(Task* task);

  void* m_handle = nullptr;
};

#else

using Mutex = std::mutex;
using Thread = std::thread;

#endif

}  // namespace velmo::workbench
