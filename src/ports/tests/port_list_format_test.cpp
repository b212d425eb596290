#include <gtest/gtest.h>

#include "ports/port_list_format.h"

namespace {

SerialPortInfo Ftdi() {
  SerialPortInfo p;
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
  p.holders_known = true;
  return p;
}

TEST(FormatPortList, NoPortsIsOneLineSayingSo) {
  EXPECT_EQ(FormatPortList({}), "No serial ports found.\n");
}

TEST(FormatPortList, OneLinePerPortNameFirst) {
  SerialPortInfo busy;
  busy.name = "/dev/ttyACM0";
  busy.kernel_name = "ttyACM0";
  busy.driver = "cdc_acm";
  busy.holders_known = true;
  busy.busy = true;
  busy.holders = {{812, "ModemManager"}, {4242, ""}};

  SerialPortInfo windows;
  windows.name = "COM3";
  windows.kernel_name = "\\Device\\VCP0";
  windows.friendly_name = "USB Serial Port (COM3)";
  windows.vendor_id = "0403";
  windows.product_id = "6001";
  windows.manufacturer = "Say \"FTDI\"";

  EXPECT_EQ(FormatPortList({Ftdi(), busy, windows}),
            "/dev/ttyUSB0 free kernel=ttyUSB0 driver=ftdi_sio usb=0403:6001 manufacturer=FTDI "
            "product=\"FT232R USB UART\" serial=A10K3ZQB location=1-1.4 "
            "by-id=/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K3ZQB-if00-port0 "
            "by-path=/dev/serial/by-path/pci-0000:00:14.0-usb-0:1.4:1.0-port0\n"
            "/dev/ttyACM0 busy (held by 812 ModemManager, 4242) kernel=ttyACM0 driver=cdc_acm\n"
            "COM3 description=\"USB Serial Port (COM3)\" kernel=\\Device\\VCP0 usb=0403:6001 "
            "manufacturer=\"Say \\\"FTDI\\\"\"\n");
}

TEST(PortDescription, BestKnownText) {
  SerialPortInfo p = Ftdi();
  EXPECT_EQ(PortDescription(p), "FT232R USB UART (FTDI)");
  p.friendly_name = "USB Serial Port (COM3)";
  EXPECT_EQ(PortDescription(p), "USB Serial Port (COM3)");
  SerialPortInfo legacy;
  legacy.driver = "serial8250";
  EXPECT_EQ(PortDescription(legacy), "serial8250");
  EXPECT_EQ(PortDescription(SerialPortInfo{}), "");
}

}  // namespace
