#include <gtest/gtest.h>

#include "ports/windows_device_ids.h"

namespace {

TEST(WindowsDeviceIds, FromHardwareAndInstanceIds) {
  struct Case {
    const char* hardware_id;
    const char* instance_id;
    const char* vid;
    const char* pid;
    const char* serial;
  };
  const Case cases[] = {
      // FTDI's own bus driver: ids joined by '+', the serial with a port letter.
      {"FTDIBUS\\COMPORT&VID_0403&PID_6001", "FTDIBUS\\VID_0403+PID_6001+A10K3ZQBA\\0000",
       "0403", "6001", "A10K3ZQB"},
      // A USB device with a serial number of its own.
      {"USB\\VID_10C4&PID_EA60&REV_0100", "USB\\VID_10C4&PID_EA60\\0001", "10c4", "ea60",
       "0001"},
      // No serial number: Windows makes up an instance with '&' in it.
      {"USB\\VID_067B&PID_2303&REV_0300", "USB\\VID_067B&PID_2303\\5&3753427A&0&1", "067b",
       "2303", ""},
      // One interface of a composite modem.
      {"USB\\VID_2C7C&PID_0125&REV_0318&MI_02", "USB\\VID_2C7C&PID_0125&MI_02\\6&1A2B3C&0&0002",
       "2c7c", "0125", ""},
      // A motherboard port: no USB ids at all.
      {"ACPI\\PNP0501", "ACPI\\PNP0501\\1", "", "", ""},
      {"", "", "", "", ""},
      // A broken id is not read past its end.
      {"USB\\VID_04", "USB\\VID_04", "", "", ""},
  };
  for (const auto& c : cases) {
    const velmo::ports::WindowsDeviceIds ids = velmo::ports::ParseWindowsDeviceIds(c.hardware_id, c.instance_id);
    EXPECT_EQ(ids.vendor_id, c.vid) << c.instance_id;
    EXPECT_EQ(ids.product_id, c.pid) << c.instance_id;
    EXPECT_EQ(ids.serial_number, c.serial) << c.instance_id;
  }
}

}  // namespace
