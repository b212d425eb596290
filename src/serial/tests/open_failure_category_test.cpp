// The one sorting of a failed open's system error into a category, for the
// errors of both systems.
#include <gtest/gtest.h>

#include <cerrno>

#include "serial/open_failure_category.h"

namespace {

using velmo::serial::ClassifyOpenFailure;
using velmo::serial::OpenErrorContext;
using velmo::serial::OpenFailureCategoryName;
using velmo::serial::SystemErrorKind;
using C = velmo::serial::OpenFailureCategory;

TEST(OpenFailureCategory, EachSystemErrorSortsIntoOneCategory) {
  const struct {
    SystemErrorKind kind;
    int code;
    int lock_holder;
    C category;
    const char* name;
  } cases[] = {
      {SystemErrorKind::kErrno, ENOENT, 0, C::kNotFound, "not_found"},
      {SystemErrorKind::kErrno, ENODEV, 0, C::kNotFound, "not_found"},
      {SystemErrorKind::kErrno, ENXIO, 0, C::kNotFound, "not_found"},
      {SystemErrorKind::kErrno, EACCES, 0, C::kPermission, "permission"},
      {SystemErrorKind::kErrno, EPERM, 0, C::kPermission, "permission"},
      {SystemErrorKind::kErrno, EBUSY, 0, C::kBusy, "busy"},
      {SystemErrorKind::kErrno, EAGAIN, 0, C::kBusy, "busy"},
      {SystemErrorKind::kErrno, ENOTTY, 0, C::kNotSerial, "not_serial"},
      {SystemErrorKind::kErrno, EIO, 0, C::kOther, "other"},
      // A lock another process holds means busy, whatever the open said.
      {SystemErrorKind::kErrno, EIO, 4242, C::kBusy, "busy"},
      {SystemErrorKind::kWin32, 2, 0, C::kNotFound, "not_found"},     // file not found
      {SystemErrorKind::kWin32, 3, 0, C::kNotFound, "not_found"},     // path not found
      {SystemErrorKind::kWin32, 123, 0, C::kNotFound, "not_found"},   // invalid name
      {SystemErrorKind::kWin32, 1167, 0, C::kNotFound, "not_found"},  // device not connected
      // Windows gives a COM port to one opener: access denied is busy.
      {SystemErrorKind::kWin32, 5, 0, C::kBusy, "busy"},
      {SystemErrorKind::kWin32, 32, 0, C::kBusy, "busy"},
      {SystemErrorKind::kWin32, 1, 0, C::kNotSerial, "not_serial"},   // invalid function
      {SystemErrorKind::kWin32, 50, 0, C::kNotSerial, "not_serial"},  // not supported
      {SystemErrorKind::kWin32, 87, 0, C::kOther, "other"},
  };
  for (const auto& c : cases) {
    OpenErrorContext context;
    context.error_kind = c.kind;
    context.lock_holder_pid = c.lock_holder;
    const C got = velmo::serial::ClassifyOpenFailure("/nonexistent/velmo-port", c.code, context);
    EXPECT_EQ(got, c.category) << c.code;
    EXPECT_STREQ(velmo::serial::OpenFailureCategoryName(got), c.name) << c.code;
  }
  EXPECT_EQ(velmo::serial::OpenFailureCategoryName(C::kNone), nullptr);
}

#ifndef _WIN32
TEST(OpenFailureCategory, AFileOrAFolderIsNoSerialPortWhateverTheCode) {
  EXPECT_EQ(velmo::serial::ClassifyOpenFailure("/tmp", EINVAL), C::kNotSerial);
  EXPECT_EQ(velmo::serial::ClassifyOpenFailure("/proc/self/status", EIO), C::kNotSerial);
}
#endif

}  // namespace
