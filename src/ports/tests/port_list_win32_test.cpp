// ListSerialPorts against what the system itself records: every serial
// device in HKLM\HARDWARE\DEVICEMAP\SERIALCOMM (under Wine: one COMn per
// serial device of the host, e.g. \Device\Serial0 -> COM1) is listed, under
// its COM name, with the DOS device target QueryDosDevice gives.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <map>
#include <string>

#include "ports/port_list.h"
#include "ports/port_list_format.h"

namespace {

std::string Narrow(const wchar_t* s) {
  std::string out;
  for (; *s != L'\0'; ++s) out += static_cast<char>(*s < 128 ? *s : '?');
  return out;
}

// Device -> COM name, as the serial drivers registered them.
std::map<std::string, std::string> SerialComm() {
  std::map<std::string, std::string> map;
  HKEY key;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) !=
      ERROR_SUCCESS) {
    return map;
  }
  for (DWORD i = 0;; ++i) {
    wchar_t name[256], data[256];
    DWORD name_len = 256, data_bytes = sizeof data, type = 0;
    if (RegEnumValueW(key, i, name, &name_len, nullptr, &type, reinterpret_cast<BYTE*>(data),
                      &data_bytes) != ERROR_SUCCESS) {
      break;
    }
    if (type == REG_SZ) map[Narrow(name)] = Narrow(data);
  }
  RegCloseKey(key);
  return map;
}

TEST(ListSerialPortsWin32, ListsEveryRegisteredSerialDevice) {
  const auto ports = velmo::ports::ListSerialPorts();
  const auto registered = SerialComm();
  std::printf("%s", velmo::ports::FormatPortList(ports).c_str());
  for (const auto& entry : registered) std::printf("registered: %s -> %s\n",
                                                   entry.second.c_str(), entry.first.c_str());
  for (const auto& entry : registered) {
    bool found = false;
    for (const auto& port : ports) {
      if (port.name != entry.second) continue;
      found = true;
      EXPECT_EQ(port.kernel_name, entry.first) << port.name;
    }
    EXPECT_TRUE(found) << entry.second << " (" << entry.first << ") is not listed";
  }
  for (size_t i = 0; i + 1 < ports.size(); ++i) {
    EXPECT_FALSE(velmo::ports::PortOrderLess(ports[i + 1], ports[i]));
  }
  for (const auto& port : ports) {
    EXPECT_EQ(port.name.rfind("COM", 0), 0u) << port.name;
    EXPECT_FALSE(port.holders_known) << port.name;
  }
  if (ports.empty()) {
    EXPECT_EQ(velmo::ports::FormatPortList(ports), "No serial ports found.\n");
  }
}

}  // namespace
