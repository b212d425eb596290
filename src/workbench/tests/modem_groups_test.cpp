// Which ports are one modem, on plain candidates: the USB device, the IMEI,
// udev's roles and the interfaces.
#include "workbench/modem_groups.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using velmo::workbench::Candidate;
using velmo::workbench::GroupPorts;
using velmo::workbench::ModemClaims;
using velmo::workbench::PortIdentity;
using Groups = std::vector<std::vector<std::size_t>>;

const std::string kImei = "490154203237518";
const std::string kOther = "356938035643809";

// A port: its name, its USB device ("" off USB), interface and udev's rank.
Candidate Port(const std::string& label, const std::string& device, int interface = -1,
               int at_rank = 2) {
  Candidate c;
  c.label = label;
  c.device = device;
  c.interface = interface;
  c.at_rank = at_rank;
  return c;
}

TEST(ModemGroups, PortsAreOneModemByDeviceOrImeiAndTheCommandPortComesFirst) {
  struct Case {
    const char* what;
    std::vector<Candidate> ports;
    std::vector<std::string> imeis;
    Groups groups;
  };
  const Case cases[] = {
      {"one USB modem: udev's primary port first, then the secondary, then by interface",
       {Port("ttyUSB0", "1-2", 0), Port("ttyUSB1", "1-2", 1, 1), Port("ttyUSB2", "1-2", 2, 0),
        Port("ttyUSB3", "1-2", 3)},
       {},
       {{2, 1, 0, 3}}},
      {"no roles: the lowest interface first, not the lowest name",
       {Port("ttyUSB9", "1-2", 3), Port("ttyUSB10", "1-2", 2), Port("ttyUSB11", "1-2")},
       {},
       {{1, 0, 2}}},
      {"two devices are two modems",
       {Port("ttyUSB0", "1-2", 0), Port("ttyUSB1", "1-3", 0), Port("ttyUSB2", "1-2", 1)},
       {},
       {{0, 2}, {1}}},
      {"off USB, no IMEI: each port its own modem",
       {Port("/dev/pts/3", ""), Port("/dev/pts/4", "")},
       {},
       {{0}, {1}}},
      {"one IMEI on ports of no common device: one modem",
       {Port("/dev/pts/3", ""), Port("/dev/pts/4", ""), Port("/dev/pts/5", "")},
       {kImei, kImei, kImei},
       {{0, 1, 2}}},
      {"two IMEIs on one device (an adapter with several cables): two modems",
       {Port("ttyUSB0", "1-1", 0), Port("ttyUSB1", "1-1", 1)},
       {kImei, kOther},
       {{0}, {1}}},
      {"a port without an IMEI joins its device's modem, even before the one that has it",
       {Port("ttyUSB0", "1-1", 0), Port("ttyUSB1", "1-1", 1)},
       {"", kImei},
       {{0, 1}}},
      {"an IMEI that is no real one (all zeros, a bad check digit) tells nothing",
       {Port("/dev/pts/3", ""), Port("/dev/pts/4", ""), Port("ttyUSB0", "1-1", 0),
        Port("ttyUSB1", "1-1", 1)},
       {"000000000000000", "000000000000000", "490154203237519", kImei},
       {{0}, {1}, {2, 3}}},
      {"one IMEI across a USB port and a network port: one modem",
       {Port("rfc2217://host:4001", ""), Port("ttyUSB0", "1-1", 0)},
       {kImei, kImei},
       {{1, 0}}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(GroupPorts(c.ports, c.imeis), c.groups) << c.what;
}

TEST(ModemGroups, DeviceGroupsKeepPortsOffUsbApart) {
  const std::vector<Candidate> ports = {Port("/dev/pts/1", ""), Port("ttyUSB1", "1-4", 1),
                                        Port("/dev/pts/2", ""), Port("ttyUSB0", "1-4", 0, 1)};
  EXPECT_EQ(velmo::workbench::DeviceGroups(ports), (Groups{{0}, {3, 1}, {2}}));
}

TEST(ModemClaims, TheFirstPortOfAModemHoldsItAndNamesItselfToTheOthers) {
  ModemClaims claims;
  std::string holder;
  EXPECT_TRUE(claims.Claim("ttyUSB2", PortIdentity{"1-2", ""}, &holder));
  // The same port again (a turn asks once, but nothing breaks if twice).
  EXPECT_TRUE(claims.Claim("ttyUSB2", PortIdentity{"1-2", ""}, &holder));
  EXPECT_FALSE(claims.Claim("ttyUSB3", PortIdentity{"1-2", ""}, &holder));
  EXPECT_EQ(holder, "ttyUSB2");
  // Another device is another modem; until its IMEI says it is not.
  EXPECT_TRUE(claims.Claim("ttyUSB7", PortIdentity{"1-3", kImei}, &holder));
  EXPECT_FALSE(claims.Claim("/dev/pts/4", PortIdentity{"", kImei}, &holder));
  EXPECT_EQ(holder, "ttyUSB7");
  // Another IMEI on a claimed device: a modem of its own.
  EXPECT_TRUE(claims.Claim("ttyUSB8", PortIdentity{"1-3", kOther}, &holder));
  // Off USB without an IMEI nothing is known: never refused.
  EXPECT_TRUE(claims.Claim("/dev/pts/5", PortIdentity{"", ""}, &holder));
  EXPECT_TRUE(claims.Claim("/dev/pts/6", PortIdentity{"", ""}, &holder));
}

}  // namespace
