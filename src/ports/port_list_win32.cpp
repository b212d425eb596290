// The port list on Windows: the COM names the object manager knows, joined
// with what SetupAPI says about the Ports and Modem class devices.
//
// Wide text is turned into UTF-8 where it is read: no std::wstring here, as
// libstdc++'s wide string class would come whole into the console program
// (some 35 KB) for a few temporary names.
#include <windows.h>
#include <initguid.h>
#include <devguid.h>
#include <setupapi.h>

#include <cctype>
#include <cwchar>
#include <map>

#include "ports/port_list.h"
#include "ports/windows_device_ids.h"

namespace velmo::ports {

namespace {

std::string Utf8(const wchar_t* s, size_t n) {
  if (n == 0) return {};
  const int size =
      WideCharToMultiByte(CP_UTF8, 0, s, static_cast<int>(n), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, s, static_cast<int>(n), &out[0], size, nullptr, nullptr);
  return out;
}

std::string Utf8(const wchar_t* s) { return Utf8(s, std::wcslen(s)); }

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// "COM" and a number from 1 up, any case.
bool IsComName(const std::string& name) {
  if (name.size() < 4 || Upper(name.substr(0, 3)) != "COM" || name[3] == '0') return false;
  for (size_t i = 3; i < name.size(); ++i) {
    if (name[i] < '0' || name[i] > '9') return false;
  }
  return true;
}

// The strings of a double-NUL-terminated list, in UTF-8.
std::vector<std::string> MultiString(const wchar_t* p, size_t chars) {
  std::vector<std::string> items;
  const wchar_t* end = p + chars;
  while (p < end && *p != L'\0') {
    const size_t n = std::wcslen(p);
    items.push_back(Utf8(p, n));
    p += n + 1;
  }
  return items;
}

// Every DOS device name, with the buffer grown until the list fits.
std::vector<std::string> DosDeviceNames() {
  std::vector<wchar_t> buf(16384);
  for (int tries = 0; tries < 8; ++tries) {
    const DWORD n = QueryDosDeviceW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n != 0) return MultiString(buf.data(), n);
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) return {};
    buf.resize(buf.size() * 4);
  }
  return {};
}

// What a COM name (ASCII) stands for.
std::string DosDeviceTarget(const std::string& name) {
  std::vector<wchar_t> wide(name.begin(), name.end());
  wide.push_back(L'\0');
  wchar_t buf[1024];
  const DWORD n = QueryDosDeviceW(wide.data(), buf, sizeof buf / sizeof buf[0]);
  if (n == 0) return {};
  const auto items = MultiString(buf, n);
  return items.empty() ? std::string() : items.front();
}

std::string RegistryString(HKEY key, const wchar_t* value) {
  DWORD type = 0, bytes = 0;
  if (RegQueryValueExW(key, value, nullptr, &type, nullptr, &bytes) != ERROR_SUCCESS ||
      type != REG_SZ || bytes == 0) {
    return {};
  }
  std::vector<wchar_t> buf(bytes / sizeof(wchar_t) + 1, L'\0');
  if (RegQueryValueExW(key, value, nullptr, nullptr, reinterpret_cast<BYTE*>(buf.data()),
                       &bytes) != ERROR_SUCCESS) {
    return {};
  }
  return Utf8(buf.data());
}

// A registry property of a device: the whole string, or the first of a list.
std::string DeviceProperty(HDEVINFO set, SP_DEVINFO_DATA* info, DWORD property) {
  DWORD type = 0, bytes = 0;
  SetupDiGetDeviceRegistryPropertyW(set, info, property, &type, nullptr, 0, &bytes);
  if (bytes == 0) return {};
  std::vector<wchar_t> buf(bytes / sizeof(wchar_t) + 2, L'\0');
  if (!SetupDiGetDeviceRegistryPropertyW(set, info, property, &type,
                                         reinterpret_cast<BYTE*>(buf.data()), bytes, nullptr)) {
    return {};
  }
  return Utf8(buf.data());
}

// The COM name of a class device: PortName in its device key (Ports, and
// modems with their own port such as usbser's), else the port a modem is
// attached to, from its driver key.
std::string PortNameOf(HDEVINFO set, SP_DEVINFO_DATA* info) {
  std::string name;
  HKEY key = SetupDiOpenDevRegKey(set, info, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
  if (key != INVALID_HANDLE_VALUE) {
    name = RegistryString(key, L"PortName");
    RegCloseKey(key);
  }
  if (name.empty()) {
    key = SetupDiOpenDevRegKey(set, info, DICS_FLAG_GLOBAL, 0, DIREG_DRV, KEY_READ);
    if (key != INVALID_HANDLE_VALUE) {
      name = RegistryString(key, L"PortName");
      if (name.empty()) name = RegistryString(key, L"AttachedTo");
      RegCloseKey(key);
    }
  }
  return name;
}

// Fills in what SetupAPI knows about the ports of one device class.
void AddClassDevices(const GUID& cls, std::map<std::string, SerialPortInfo>* ports) {
  HDEVINFO set = SetupDiGetClassDevsW(&cls, nullptr, nullptr, DIGCF_PRESENT);
  if (set == INVALID_HANDLE_VALUE) return;
  SP_DEVINFO_DATA info;
  info.cbSize = sizeof info;
  for (DWORD i = 0; SetupDiEnumDeviceInfo(set, i, &info); ++i) {
    const std::string name = PortNameOf(set, &info);
    if (!IsComName(name)) continue;  // LPT ports, or nothing to open it by
    SerialPortInfo& port = (*ports)[Upper(name)];
    if (port.name.empty()) port.name = Upper(name);
    // A modem attached to a listed port adds to it and replaces nothing.
    auto fill = [](std::string* field, const std::string& value) {
      if (field->empty()) *field = value;
    };
    fill(&port.friendly_name, DeviceProperty(set, &info, SPDRP_FRIENDLYNAME));
    fill(&port.product, DeviceProperty(set, &info, SPDRP_DEVICEDESC));
    fill(&port.manufacturer, DeviceProperty(set, &info, SPDRP_MFG));
    fill(&port.driver, DeviceProperty(set, &info, SPDRP_SERVICE));
    fill(&port.usb_location, DeviceProperty(set, &info, SPDRP_LOCATION_INFORMATION));
    wchar_t instance[512] = L"";
    SetupDiGetDeviceInstanceIdW(set, &info, instance, sizeof instance / sizeof instance[0],
                                nullptr);
    const WindowsDeviceIds ids = ParseWindowsDeviceIds(
        DeviceProperty(set, &info, SPDRP_HARDWAREID), Utf8(instance));
    fill(&port.vendor_id, ids.vendor_id);
    fill(&port.product_id, ids.product_id);
    fill(&port.serial_number, ids.serial_number);
  }
  SetupDiDestroyDeviceInfoList(set);
}

}  // namespace

std::vector<SerialPortInfo> ListSerialPorts(PortHolders) {
  std::map<std::string, SerialPortInfo> by_name;
  for (const std::string& name : DosDeviceNames()) {
    if (!IsComName(name)) continue;
    SerialPortInfo& port = by_name[Upper(name)];
    port.name = Upper(name);
    port.kernel_name = DosDeviceTarget(name);
  }
  AddClassDevices(GUID_DEVCLASS_PORTS, &by_name);
  AddClassDevices(GUID_DEVCLASS_MODEM, &by_name);

  std::vector<SerialPortInfo> ports;
  for (auto& entry : by_name) {
    SerialPortInfo& port = entry.second;
    if (port.kernel_name.empty()) {
      port.kernel_name = DosDeviceTarget(port.name);
    }
    ports.push_back(port);
  }
  SortPorts(&ports);
  return ports;
}

}  // namespace velmo::ports
