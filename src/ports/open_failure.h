// Why a port could not be opened, in one line of plain English.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "ports/open_failure_category.h"
#include "ports/port_holders.h"
#include "ports/serial_port_info.h"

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

// What the caller knows beside the error code; every member is optional.
struct OpenFailureContext {
  // The pid written in the port's lock file when the lock was taken by
  // another process; 0 when there is no such lock.
  int lock_holder_pid = 0;
  // Who has the device open. Unset: velmo::OtherHoldersOf(device) is asked
  // when the error says "busy". Tests and callers that already know pass
  // it in.
  std::optional<std::vector<PortHolder>> holders;
  // With `holders` given: processes this user cannot look into that may
  // hold it (velmo::DeviceHolders::possible), named when no holder is.
  std::vector<PortHolder> possible_holders;
  // The numbering of `system_error`; the system's own by default.
  SystemErrorKind error_kind = kNativeErrorKind;
};

// One line, without a newline at the end, that says why opening `device`
// failed and what to do about it. `device` is the name as the user gave it
// ("/dev/ttyUSB0", a /dev/serial/by-id link, "COM3", "\\.\COM12");
// `system_error` is errno after the failed call on Linux, GetLastError() on
// Windows; `present` is the port list (ListSerialPorts()), used to name the
// ports that do exist and to find the USB ids of the port for the
// ModemManager rule.
//
// errno: ENOENT, ENODEV, ENXIO -> no such device; EACCES, EPERM -> the group
// that owns the node and how to join it; EBUSY, EAGAIN (TIOCEXCL or a lock
// held) -> busy, with the holders and for ModemManager the udev rule that
// keeps it away; ENOTTY, EISDIR, a regular file -> not a serial port; any
// other -> strerror. A lock holder pid in `context` means busy whatever the
// code.
// GetLastError: ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND, ERROR_INVALID_NAME
// -> no such port; ERROR_ACCESS_DENIED, ERROR_SHARING_VIOLATION, ERROR_BUSY
// -> in use by another program (Windows gives a COM port to one opener);
// ERROR_INVALID_FUNCTION, ERROR_NOT_SUPPORTED -> not a serial port;
// ERROR_GEN_FAILURE, ERROR_DEVICE_NOT_CONNECTED, ERROR_DEV_NOT_EXIST -> the
// device stopped answering or was pulled out; any other -> the system's
// message on Windows, the number elsewhere.
std::string ExplainOpenFailure(const std::string& device, int system_error,
                               const std::vector<SerialPortInfo>& present,
                               const OpenFailureContext& context = {});

// The category of the same failure: the one place that sorts system errors
// (the line above is written from it). `device` is looked at only to tell a
// regular file or a folder from a port.
OpenFailureCategory ClassifyOpenFailure(const std::string& device, int system_error,
                                        const OpenFailureContext& context = {});

// Linux only (Windows has neither holders to look at nor ModemManager):
// the line for a port that other programs hold before the run opens it
// (velmo::OtherHoldersOf): the busy line naming the holders where there
// are any; else the processes that may hold it, with `sudo fuser -v` and,
// for ModemManager, the udev rule; empty when neither.
std::string OtherHoldersLine(const std::string& device, const velmo::DeviceHolders& found,
                             const std::vector<SerialPortInfo>& present);

// The line for a port whose modem ModemManager manages and would not let go
// of (velmo::ModemManagerAnswer::kRefused; `error` the bus's answer): run
// the tool with sudo, or the udev rule that keeps ModemManager off the port.
std::string ModemManagerRefusedLine(const std::string& device, const std::string& error,
                                    const std::vector<SerialPortInfo>& present);
