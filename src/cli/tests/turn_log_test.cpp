#include "cli/turn_log.h"

#include <gtest/gtest.h>

namespace {

TEST(TurnLog, FileNamesAreTheImeiElseThePortMadeSafe) {
  const std::time_t t = 1798884900;  // 2027-01-02 10:15:00 UTC
  const struct {
    const char* imei;
    const char* label;
    const char* stem;
  } cases[] = {
      {"861234567890125", "/dev/ttyUSB0", "861234567890125-20270102T101500Z"},
      {"", "/dev/ttyUSB0", "ttyUSB0-20270102T101500Z"},
      {"", "/dev/pts/3", "pts_3-20270102T101500Z"},
      {"", "/dev/serial/by-id/usb-FTDI_A1-if00", "serial_by-id_usb-FTDI_A1-if00-20270102T101500Z"},
      {"", "rfc2217://[::1]:4001?timeout=2", "___1__4001_timeout_2-20270102T101500Z"},
      {"", "COM7", "COM7-20270102T101500Z"},
      {"", "\\\\.\\COM12", "COM12-20270102T101500Z"},
      // Not an IMEI: a modem's noise never reaches a file name.
      {"86123/../x", "/dev/ttyS1", "ttyS1-20270102T101500Z"},
      // Never a hidden file, nor one that reads as an option.
      {"", "/tmp/.x", "tmp_.x-20270102T101500Z"},
      {"", "/dev/.hidden", "port_.hidden-20270102T101500Z"},
      {"", "-x", "port_-x-20270102T101500Z"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(velmo::cli::LogStem(c.imei, c.label, t), c.stem) << c.label;
}

}  // namespace
