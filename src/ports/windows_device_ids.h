// USB ids and serial number from the id strings Windows gives a device.
#pragma once

#include <string>

namespace velmo::ports {

struct WindowsDeviceIds {
  std::string vendor_id;   // four lower-case hex digits, empty when none
  std::string product_id;
  std::string serial_number;
};

// `hardware_id`: the first hardware id ("USB\VID_0403&PID_6001&REV_0600",
// "FTDIBUS\COMPORT&VID_0403&PID_6001", "FTDIBUS\VID_0403+PID_6001+A10K3ZQBA\0000");
// `instance_id`: the device instance id ("USB\VID_2C7C&PID_0125&MI_02\6&1A2B&0&0002",
// "USB\VID_067B&PID_2303\5&3753427A&0&1", "FTDIBUS\VID_0403+PID_6001+A10K3ZQBA\0000").
// A serial number is taken where the instance id carries one: the last part
// of a USB instance id when Windows did not make it up (no '&' in it), and
// the third '+' field of an FTDI bus id, less its port letter.
WindowsDeviceIds ParseWindowsDeviceIds(const std::string& hardware_id,
                                       const std::string& instance_id);

}  // namespace velmo::ports
