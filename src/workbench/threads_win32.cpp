/*
 * Puts Mutex and Thread directly on a Win32 slim lock and the C runtime's thread start; m_handle
 * is non-null exactly while a started thread is owned and not yet joined.
 */
#include "workbench/threads.h"

#include <windows.h>
#include <process.h>

#include <cstdint>
#include <cstdlib>

namespace velmo::workbench {

static_assert(sizeof(SRWLOCK) == sizeof(void*), "Mutex holds an SRWLOCK in a pointer");

void Mutex::lock() { ::AcquireSRWLockExclusive(reinterpret_cast<PSRWLOCK>(&m_lock)); }
void Mutex::unlock() { ::ReleaseSRWLockExclusive(reinterpret_cast<PSRWLOCK>(&m_lock)); }

unsigned __stdcall Thread::Entry(void* task) {
  Task* t = static_cast<Task*>(task);
  t->Run();
  // The callable and its captures are destroyed on the new thread, before join can return.
  delete t;
  return 0;
}

void Thread::Start(Task* task) {
  // _beginthreadex rather than CreateThread: the C runtime sets up its
  // per-thread data (errno, strerror's buffer) for the threads it starts.
  const std::uintptr_t handle = ::_beginthreadex(nullptr, 0, &Thread::Entry, task, 0, nullptr);
  if (handle == 0) std::abort();
  m_handle = reinterpret_cast<void*>(handle);
}

void Thread::join() {
  if (m_handle == nullptr) std::abort();
  ::WaitForSingleObject(m_handle, INFINITE);
  ::CloseHandle(m_handle);
  // Null lets the destructor pass; a second join aborts.
  m_handle = nullptr;
}

Thread& Thread::operator=(Thread&& other) noexcept {
  // Overwriting an unjoined handle would lose it; self-assignment of a joinable thread aborts here
  // too.
  if (m_handle != nullptr) std::abort();
  m_handle = other.m_handle;
  other.m_handle = nullptr;
  return *this;
}

Thread::~Thread() {
  if (m_handle != nullptr) std::abort();
}

}  // namespace velmo::workbench
