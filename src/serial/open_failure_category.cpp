/*
 * Sorts the error code of a failed port open into a category the rest of the program can word. A
 * known lock holder decides first; otherwise the numbering named in the context picks the Win32 or
 * the errno switch. Nothing is kept between calls, and only the errno path on POSIX may touch the
 * file system.
 */
#include "serial/open_failure_category.h"

#include <cerrno>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#endif

namespace velmo::serial {

namespace {

#ifdef _WIN32
// Ties these constants to the Windows headers, so a wrong number stops the build there instead of
// missorting errors.
static_assert(win32_error::kFileNotFound == ERROR_FILE_NOT_FOUND &&
                  win32_error::kAccessDenied == ERROR_ACCESS_DENIED &&
                  win32_error::kSharingViolation == ERROR_SHARING_VIOLATION &&
                  win32_error::kBusy == ERROR_BUSY &&
                  win32_error::kDeviceNotConnected == ERROR_DEVICE_NOT_CONNECTED &&
                  win32_error::kDevNotExist == ERROR_DEV_NOT_EXIST &&
                  win32_error::kInvalidName == ERROR_INVALID_NAME,
              "GetLastError numbers");
#endif

// Works on the number alone, so a Win32 code can be sorted on Linux too. It never answers
// kPermission: access denied counts as busy.
OpenFailureCategory ClassifyWin32(int code) {
  using namespace win32_error;
  switch (code) {
    case kFileNotFound:
    case kPathNotFound:
    case kInvalidName:
    case kGenFailure:
    case kDeviceNotConnected:
    case kDevNotExist:
      return OpenFailureCategory::kNotFound;
    case kAccessDenied:
    case kSharingViolation:
    case kBusy:
      // Windows gives a COM port to one opener at a time.
      return OpenFailureCategory::kBusy;
    case kInvalidFunction:
    case kNotSupported:
      return OpenFailureCategory::kNotSerial;
    default:
      return OpenFailureCategory::kOther;
  }
}

OpenFailureCategory ClassifyErrno(const std::string& device, int code,
                                  const OpenErrorContext& context) {
  switch (code) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
      return OpenFailureCategory::kNotFound;
    case EBUSY:
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    // Compiled only where the two values differ, since equal ones would be a duplicate case label.
    case EWOULDBLOCK:
#endif
      return OpenFailureCategory::kBusy;
    case EACCES:
    case EPERM:
      return OpenFailureCategory::kPermission;
    case ENOTTY:
      return OpenFailureCategory::kNotSerial;
    default:
      break;
  }
#ifndef _WIN32
  // Whatever the code, a file or a folder is no serial port.
  struct stat st {};
  // stat() follows links, so a link to a regular file counts as that file; if it fails, the answer
  // stays kOther.
  if (context.error_kind == kNativeErrorKind && ::stat(device.c_str(), &st) == 0 &&
      (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)))
    return OpenFailureCategory::kNotSerial;
#else
  (void)device;
  (void)context;
#endif
  return OpenFailureCategory::kOther;
}

}  // namespace

OpenFailureCategory ClassifyOpenFailure(const std::string& device, int system_error,
                                        const OpenErrorContext& context) {
  if (context.lock_holder_pid > 0) return OpenFailureCategory::kBusy;
  // The numberings overlap: 32 is a sharing violation in Win32, thus busy, but EPIPE on Linux.
  if (context.error_kind == SystemErrorKind::kWin32) return ClassifyWin32(system_error);
  return ClassifyErrno(device, system_error, context);
}

}  // namespace velmo::serial
