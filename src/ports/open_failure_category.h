// Why a port could not be opened, as a few categories that mean the same on
// every system; ClassifyOpenFailure (open_failure.h) maps a system's error
// to one.
#pragma once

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
