// Why a port could not be opened, as a few categories that mean the same on
// every system, and the one place that sorts a system's error code into
// them. The words for the engineer are written above, from the category.
#pragma once

#include <string>

namespace velmo::serial {

enum class OpenFailureCategory {
  kNone,       // the port opened, or the run never tried
  kNotFound,   // no such device (or it went away)
  kPermission, // this user may not open it
  kBusy,       // another program (or another run) has it
  kNotSerial,  // a file, a folder or a device that takes no line settings
  kOther,
};

// "not_found", "permission", "busy", "not_serial", "other"; null for kNone.
inline const char* OpenFailureCategoryName(OpenFailureCategory category) {
  switch (category) {
    case OpenFailureCategory::kNotFound: return "not_found";
    case OpenFailureCategory::kPermission: return "permission";
    case OpenFailureCategory::kBusy: return "busy";
    case OpenFailureCategory::kNotSerial: return "not_serial";
    case OpenFailureCategory::kOther: return "other";
    case OpenFailureCategory::kNone: break;
  }
  return nullptr;
}

// Whose numbering a system error code is in.
enum class SystemErrorKind {
  kErrno,      // errno values (Linux, and any POSIX system)
  kWin32,      // GetLastError() values
};

#ifdef _WIN32
constexpr SystemErrorKind kNativeErrorKind = SystemErrorKind::kWin32;
#else
constexpr SystemErrorKind kNativeErrorKind = SystemErrorKind::kErrno;
#endif

// The GetLastError values told apart, by number, so that Windows' errors
// are sorted (and worded) the same on every system.
namespace win32_error {
constexpr int kInvalidFunction = 1;
constexpr int kFileNotFound = 2;
constexpr int kPathNotFound = 3;
constexpr int kAccessDenied = 5;
constexpr int kGenFailure = 31;
constexpr int kSharingViolation = 32;
constexpr int kNotSupported = 50;
constexpr int kDevNotExist = 55;
constexpr int kInvalidName = 123;
constexpr int kBusy = 170;
constexpr int kDeviceNotConnected = 1167;
}  // namespace win32_error

// What the caller knows of the failed open beside the error code.
struct OpenErrorContext {
  // The pid written in the port's lock file when the lock was taken by
  // another process; 0 when there is no such lock.
  int lock_holder_pid = 0;
  // The numbering of the error code; the system's own by default.
  SystemErrorKind error_kind = kNativeErrorKind;
};

// The category of a failed open of `device`. A lock another process holds
// means busy whatever the code. errno: ENOENT, ENODEV, ENXIO -> not found;
// EACCES, EPERM -> permission; EBUSY, EAGAIN -> busy; ENOTTY -> not serial;
// any other -> not serial when `device` is a regular file or a folder (it
// is looked at only then, and only in the system's own numbering), else
// other. GetLastError: not found for a missing name and for a device that
// stopped answering or was pulled out; busy for access denied and sharing
// violations (Windows gives a COM port to one opener at a time); not serial
// for a device without serial functions; any other -> other.
OpenFailureCategory ClassifyOpenFailure(const std::string& device, int system_error,
                                        const OpenErrorContext& context = {});

}  // namespace velmo::serial
