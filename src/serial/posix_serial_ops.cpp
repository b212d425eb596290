// Placeholder until the termios layer lands.
#include "serial/serial_ops.h"
std::unique_ptr<ISerialOps> MakeNativeSerialOps() { return nullptr; }
