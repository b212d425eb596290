// Fixture of the serial integration tests: a CComPort on the real termios
// layer, its port number bound to the slave side of a fresh pty pair.
#pragma once

#include <gtest/gtest.h>

#include <chrono>

#include "pty_pair.h"
#include "serial/com_port.h"
#include "serial/posix_serial_ops.h"

class PortOnPty : public ::testing::Test {
 protected:
  static constexpr BYTE kPort = 3;

  void SetUp() override {
    ASSERT_TRUE(pty.Ok()) << pty.Error();
    ops.BindPort(kPort, pty.SlavePath());
  }

  // Declared in this order so that the port closes before the pair goes.
  CPtyPair pty;
  CPosixSerialOps ops;
  CComPort port{kPort, 9600, ops};
};

// Milliseconds since construction, on the monotonic clock.
class CStopwatch {
 public:
  long long Ms() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now() - m_start)
        .count();
  }

 private:
  std::chrono::steady_clock::time_point m_start =
      std::chrono::steady_clock::now();
};
