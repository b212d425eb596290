// A COM port through kernel32: the connection names it by its number.
#include "serial/serial_ops_factory.h"

namespace velmo::serial {

std::unique_ptr<PortOps> MakeWin32PortOps(const PortName& name, const PortOpsOptions& options,
                                          std::string* error) {
  const int number = options.number != 0 ? options.number : name.ComNumber();
  if (number == 0) {
    *error = "\"" + name.Given() + "\" is not a COM port";
    return nullptr;
  }
  // A wait here cannot watch a descriptor: the console's Ctrl+C ends the
  // process, and the system closes the port.
  return std::make_unique<PortOps>(MakeNativeSerialOps(), static_cast<BYTE>(number));
}

}  // namespace velmo::serial
