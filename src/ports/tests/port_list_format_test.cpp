/*
 * Pins down the text that FormatPortList and PortDescription build from SerialPortInfo values
 * filled in by hand, so no real port is needed. Tests start from the adapter that Ftdi() returns
 * or from a blank value, set the fields of interest, and compare the complete result. A change in
 * field order, quoting, spacing or the final newline therefore fails here.
 */
#include <gtest/gtest.h>

#include "ports/port_list_format.h"

namespace {

velmo::ports::SerialPortInfo Ftdi() {
  velmo::ports::SerialPortInfo p;
  p.name = "/dev/ttyUSB0";
  p.kernel_name = "ttyUSB0";
  p.driver = "ftdi_sio";
  p.vendor_id = "0403";
  p.product_id = "6001";
  p.manufacturer = "FTDI";
  p.product = "FT232R USB UART";
  p.serial_number = "A10K3ZQB";
  p.usb_location = "1-1.4";
  p.stable_names = {"/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K3ZQB-if00-port0",
                    "/dev/serial/by-path/pci-0000:00:14.0-usb-0:1.4:1.0-port0"};
  // With `busy` unset and no holders listed, this yields the word "free". The COM3 entry below
  // leaves it unset and its line has no state word at all.
  p.holders_known = true;
  return p;
}

TEST(FormatPortList, NoPortsIsOneLineSayingSo) {
  EXPECT_EQ(velmo::ports::FormatPortList({}), "No serial ports found.\n");
}

TEST(FormatPortList, OneLinePerPortNameFirst) {
  velmo::ports::SerialPortInfo busy;
  busy.name = "/dev/ttyACM0";
  busy.kernel_name = "ttyACM0";
  busy.driver = "cdc_acm";
  busy.holders_known = true;
  busy.busy = true;
  // A holder with an empty name is printed as a bare "PID 4242", without parentheses.
  busy.holders = {{812, "ModemManager"}, {4242, ""}};

  velmo::ports::SerialPortInfo windows;
  windows.name = "COM3";
  windows.kernel_name = "\\Device\\VCP0";
  windows.friendly_name = "USB Serial Port (COM3)";
  windows.vendor_id = "0403";
  windows.product_id = "6001";
  // The space forces quotes around the value, so the quotes inside it get a backslash. The
  // backslashes in the kernel name above stay single, as that value is printed unquoted.
  windows.manufacturer = "Say \"FTDI\"";

  velmo::ports::SerialPortInfo console;
  console.name = "/dev/ttyS0";
  console.kernel_name = "ttyS0";
  console.driver = "serial8250";
  console.holders_known = true;
  console.console = true;
  // The copy keeps `console` set, and that wins over `busy`: the state reads "console (held by
  // ...)", not "busy".
  velmo::ports::SerialPortInfo login = console;
  login.name = "/dev/ttyS1";
  login.kernel_name = "ttyS1";
  login.busy = true;
  login.holders = {{612, "agetty"}};

  velmo::ports::SerialPortInfo unseen = Ftdi();
  unseen.name = "/dev/ttyUSB1";
  unseen.kernel_name = "ttyUSB1";
  // Emptied fields drop out of the line with their keys, so no bare "serial=" or "by-id=" is left
  // behind.
  unseen.serial_number.clear();
  unseen.stable_names.clear();
  unseen.usb_location = "1-1.5";  // another adapter, in the next socket
  // A possible holder alone, with `busy` unset, turns "free" into "may be busy" and adds a fuser
  // command for this port's own name.
  unseen.possible_holders = {{812, "ModemManager"}};

  EXPECT_EQ(velmo::ports::FormatPortList({Ftdi(), busy, console, login, unseen, windows}),
            "/dev/ttyUSB0 free kernel=ttyUSB0 driver=ftdi_sio usb=0403:6001 manufacturer=FTDI "
            "product=\"FT232R USB UART\" serial=A10K3ZQB location=1-1.4 "
            "by-id=/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K3ZQB-if00-port0 "
            "by-path=/dev/serial/by-path/pci-0000:00:14.0-usb-0:1.4:1.0-port0\n"
            "/dev/ttyACM0 busy (held by PID 812 (ModemManager), PID 4242) kernel=ttyACM0 "
            "driver=cdc_acm\n"
            "/dev/ttyS0 console kernel=ttyS0 driver=serial8250\n"
            "/dev/ttyS1 console (held by PID 612 (agetty)) kernel=ttyS1 driver=serial8250\n"
            "/dev/ttyUSB1 may be busy (may be held by PID 812 (ModemManager); `sudo fuser -v "
            "/dev/ttyUSB1` shows it) kernel=ttyUSB1 driver=ftdi_sio usb=0403:6001 "
            "manufacturer=FTDI product=\"FT232R USB UART\" location=1-1.5\n"
            "COM3 description=\"USB Serial Port (COM3)\" kernel=\\Device\\VCP0 usb=0403:6001 "
            "manufacturer=\"Say \\\"FTDI\\\"\"\n");
}

// The ports of one USB device (a modem's, or a two-port adapter's) name each
// other, with their interfaces and udev's roles where known.
TEST(FormatPortList, PortsOfOneDeviceNameEachOther) {
  using Role = velmo::ports::SerialPortInfo::AtPort;
  std::vector<velmo::ports::SerialPortInfo> ports(3);
  const char* const names[] = {"/dev/ttyUSB2", "/dev/ttyUSB3", "/dev/ttyUSB4"};
  for (int i = 0; i < 3; ++i) {
    ports[i].name = names[i];
    // The shared location groups ports: the first two list each other, while the third, alone at
    // 1-3, shows neither device-ports nor its interface 4.
    ports[i].usb_location = i < 2 ? "1-2" : "1-3";
    ports[i].usb_interface = i + 2;
  }
  ports[0].at_port = Role::kPrimary;
  // An interface of -1 is left out of the line, yet the port still counts as one of its device's
  // ports.
  ports[1].usb_interface = -1;
  EXPECT_EQ(velmo::ports::FormatPortList(ports),
            "/dev/ttyUSB2 location=1-2 device-ports=/dev/ttyUSB2,/dev/ttyUSB3 interface=2 "
            "at-port=primary\n"
            "/dev/ttyUSB3 location=1-2 device-ports=/dev/ttyUSB2,/dev/ttyUSB3\n"
            "/dev/ttyUSB4 location=1-3\n");
}

// What the device and other processes chose to call themselves cannot add a
// line, move the cursor or clear the screen.
TEST(FormatPortList, OutsideTextIsEscaped) {
  velmo::ports::SerialPortInfo forged = Ftdi();
  forged.product = "UART\n/dev/ttyS9 free kernel=ttyS9";
  forged.manufacturer = "F\x1b[2J\aT\rD\bI";
  // The tab becomes [09] and, unlike a space, does not cause quoting.
  forged.serial_number = "A1\tB2";
  forged.busy = true;
  // The doubled bracket in the expected "[1B]]0;owned[07]" is right: the first closes the escape,
  // the second belongs to the name.
  forged.holders = {{6696, "\x1b]0;owned\a"}};
  const std::string text = velmo::ports::FormatPortList({forged});
  EXPECT_EQ(text,
            "/dev/ttyUSB0 busy (held by PID 6696 ([1B]]0;owned[07])) kernel=ttyUSB0 "
            "driver=ftdi_sio usb=0403:6001 manufacturer=F[1B][2J[07]T[CR]D[08]I "
            "product=\"UART[LF]/dev/ttyS9 free kernel=ttyS9\" serial=A1[09]B2 location=1-1.4 "
            "by-id=/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K3ZQB-if00-port0 "
            "by-path=/dev/serial/by-path/pci-0000:00:14.0-usb-0:1.4:1.0-port0\n");
  // The description escapes the same way but adds no quotes, as it is not a key=value field.
  EXPECT_EQ(velmo::ports::PortDescription(forged), "UART[LF]/dev/ttyS9 free kernel=ttyS9 "
                                     "(F[1B][2J[07]T[CR]D[08]I)");
}

TEST(PortDescription, BestKnownText) {
  velmo::ports::SerialPortInfo p = Ftdi();
  EXPECT_EQ(velmo::ports::PortDescription(p), "FT232R USB UART (FTDI)");
  // Product and manufacturer are still set, so this shows the friendly name replacing both.
  p.friendly_name = "USB Serial Port (COM3)";
  EXPECT_EQ(velmo::ports::PortDescription(p), "USB Serial Port (COM3)");
  // With neither friendly name nor product, the driver is used; with nothing set, the result is
  // empty.
  velmo::ports::SerialPortInfo legacy;
  legacy.driver = "serial8250";
  EXPECT_EQ(velmo::ports::PortDescription(legacy), "serial8250");
  EXPECT_EQ(velmo::ports::PortDescription(velmo::ports::SerialPortInfo{}), "");
}

}  // namespace
