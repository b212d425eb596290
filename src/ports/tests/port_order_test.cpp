/*
 * Tests the order of port lists at two levels: NaturalLess compares bare names, while
 * PortOrderLess and SortPorts put USB ports ahead of the others and go by name within each group.
 * Port() builds the small entries they sort; a vendor id or a USB location makes an entry count as
 * USB.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "ports/port_list.h"

namespace {

TEST(NaturalLess, NumbersCompareByValue) {
  struct Case {
    const char* a;
    const char* b;
    bool less;
  };
  // Letter case only breaks ties: com3 sorts before COM4 because 3 < 4, although 'c' is the
  // greater byte, while COM3 and com3 are told apart by their bytes.
  const Case cases[] = {
      {"ttyS2", "ttyS10", true},   {"ttyS10", "ttyS2", false},
      {"ttyS9", "ttyS9", false},   {"COM9", "COM10", true},
      {"COM100", "COM20", false},  {"ttyUSB1", "ttyUSB1x", true},
      {"ttyS007", "ttyS7", true},  {"ttyS7", "ttyS007", false},  // equal value: by bytes
      {"com3", "COM4", true},      {"COM3", "com3", true},      {"com3", "COM3", false},
      {"ttyACM0", "ttyUSB0", true}, {"ttyS1", "ttyS1.5", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(velmo::ports::NaturalLess(c.a, c.b), c.less) << c.a << " < " << c.b;
  }
}

velmo::ports::SerialPortInfo Port(const char* name, const char* vendor = "") {
  velmo::ports::SerialPortInfo p;
  p.name = name;
  p.vendor_id = vendor;
  return p;
}

TEST(PortOrder, UsbFirstThenNaturalByName) {
  // ttyAMA0 has no vendor id, so it must follow ttyUSB10 although its name alone sorts before it.
  std::vector<velmo::ports::SerialPortInfo> ports = {
      Port("/dev/ttyS10"),         Port("/dev/ttyUSB10", "0403"), Port("/dev/ttyS2"),
      Port("/dev/ttyACM0", "1e0e"), Port("/dev/ttyUSB2", "067b"),  Port("/dev/ttyAMA0"),
      Port("/dev/ttyS1"),
  };
  const std::vector<std::string> expected = {
      "/dev/ttyACM0", "/dev/ttyUSB2", "/dev/ttyUSB10", "/dev/ttyAMA0",
      "/dev/ttyS1",   "/dev/ttyS2",   "/dev/ttyS10",
  };
  // The same order whatever order the system reported them in.
  std::mt19937 shuffle(7);
  for (int round = 0; round < 5; ++round) {
    std::shuffle(ports.begin(), ports.end(), shuffle);
    velmo::ports::SortPorts(&ports);
    std::vector<std::string> names;
    for (const auto& p : ports) names.push_back(p.name);
    EXPECT_EQ(names, expected);
  }
}

TEST(PortOrder, UsbLocationAloneCountsAsUsb) {
  velmo::ports::SerialPortInfo located = Port("COM9");
  // By name COM9 would follow COM1; with the vendor id empty, the location has to move it ahead.
  located.usb_location = "Port_#0002.Hub_#0001";
  EXPECT_TRUE(velmo::ports::PortOrderLess(located, Port("COM1")));
  EXPECT_FALSE(velmo::ports::PortOrderLess(Port("COM1"), located));
}

}  // namespace
