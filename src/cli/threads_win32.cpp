/*
 * Puts a mutex and a thread on the Windows calls: a started thread runs its Task and then deletes
 * it, so the caller must not touch the task after Start. A thread still holding a handle must be
 * joined or moved from before it is destroyed or assigned to, or the program aborts.
 */
#include "cli/threads.h"

#include <windows.h>
#include <process.h>

#include <cstdint>
#include <cstdlib>

namespace cli_threads {

static_assert(sizeof(SRWLOCK) == sizeof(void*), "CMutex holds an SRWLOCK in a pointer");

void CMutex::lock() { ::AcquireSRWLockExclusive(reinterpret_cast<PSRWLOCK>(&m_lock)); }
void CMutex::unlock() { ::ReleaseSRWLockExclusive(reinterpret_cast<PSRWLOCK>(&m_lock)); }

unsigned __stdcall CThread::Entry(void* task) {
  Task* t = static_cast<Task*>(task);
  t->Run();
  delete t;
  return 0;
}

void CThread::Start(Task* task) {
  // _beginthreadex rather than CreateThread: the C runtime sets up its
  // per-thread data (errno, strerror's buffer) for the threads it starts.
  const std::uintptr_t handle = ::_beginthreadex(nullptr, 0, &CThread::Entry, task, 0, nullptr);
  if (handle == 0) std::abort();
  m_handle = reinterpret_cast<void*>(handle);
}

void CThread::join() {
  if (m_handle == nullptr) std::abort();
  ::WaitForSingleObject(m_handle, INFINITE);
  ::CloseHandle(m_handle);
  m_handle = nullptr;
}

CThread& CThread::operator=(CThread&& other) noexcept {
  if (m_handle != nullptr) std::abort();
  m_handle = other.m_handle;
  // Leaves one owner: the source can now be destroyed without a join.
  other.m_handle = nullptr;
  return *this;
}

CThread::~CThread() {
  if (m_handle != nullptr) std::abort();
}

}  // namespace cli_threads
