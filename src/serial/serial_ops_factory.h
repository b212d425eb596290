// One way from a port's name to the serial operations that reach it, and
// from a text to a port's name of any kind this build knows.
//
// Each kind of port registers one entry in the table of
// serial_ops_factory.cpp: its kind (a URL scheme for network ports), how
// to read the rest of a "scheme://..." name, and how to make its serial
// operations. Adding a kind of port is its own file and one line there.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "serial/open_failure_category.h"
#include "serial/port_name.h"
#include "serial/serial_ops.h"

namespace velmo::serial {

// The serial operations of one port, keeping it ours (locked) for as long
// as they live.
class PortOps {
 public:
  PortOps(std::unique_ptr<ISerialOps> ops, BYTE number,
          std::function<long()> busy_holder = {});
  virtual ~PortOps();
  PortOps(const PortOps&) = delete;
  PortOps& operator=(const PortOps&) = delete;

  ISerialOps& Ops() { return *ops_; }
  // The COM number CComPort names the port by on these operations.
  BYTE Number() const { return number_; }
  // The process holding the port's lock when it was found busy; 0 if none.
  long BusyHolder() const { return busy_holder_ ? busy_holder_() : 0; }
  // Where the port's warnings go (a lock file that could not be made), each
  // in words; those from before are handed on when a sink is set. Empty:
  // they are kept. Kinds without warnings ignore it.
  virtual void SetWarningSink(std::function<void(const std::string&)>) {}
  // What a kind knows beyond the system's error code (a network port: the
  // server's answers): why the port last failed, in one line (empty when
  // nothing failed or the error code says it all), the category of that
  // failure (kNone: from the error code), and what the far end said it is
  // (empty: nothing).
  virtual std::string FailureCause() const { return std::string(); }
  virtual serial::OpenFailureCategory FailureCategory() const {
    return serial::OpenFailureCategory::kNone;
  }
  virtual std::string Adapter() const { return std::string(); }

 private:
  std::unique_ptr<ISerialOps> ops_;
  BYTE number_;
  std::function<long()> busy_holder_;
};

struct PortOpsOptions {
  // The COM number the run will name the port by (a single run's --port N
  // with a --device path); 0: the name's own, or 1 for a path.
  BYTE number = 0;
  // Readable once the run is to end: every wait ends at once and nothing
  // opens any more. -1: none (and on systems whose waits cannot watch one).
  int cancel_fd = -1;
};

// What a kind of port registers.
struct PortKind {
  const char* kind;  // PortName::Kind(): "com", "tty", a URL scheme
  // For a URL scheme: reads the whole "scheme://..." text. Null for the
  // built-in kinds, which PortName::ParseLocal reads.
  bool (*parse)(const std::string& text, PortName* out, std::string* error);
  // Makes the operations; null with *error when it cannot.
  std::unique_ptr<PortOps> (*make)(const PortName& name, const PortOpsOptions& options,
                                   std::string* error);
  // For ports that are not files (a network port): whether the port is
  // there now, looked at for --watch. Null: while its device exists.
  bool (*present)(const PortName& name) = nullptr;
};

// Reads a port's name of any kind: a "scheme://..." text by its registered
// kind's parser, any other by PortName::ParseLocal. False with *error
// saying what is wrong, phrased to follow the name of what gave the text.
bool ParsePortName(const std::string& text, PortName* out, std::string* error,
                   PortSyntax syntax = kNativePortSyntax);

// The registered kind, or null.
const PortKind* FindPortKind(const std::string& kind);
// The registered kinds' names, for messages: "com, tty".
std::string PortKindNames();

// The serial operations for the name; null with *error when its kind is
// not one this build opens.
std::unique_ptr<PortOps> MakePortOps(const PortName& name, const PortOpsOptions& options,
                                     std::string* error);

// The makers of the built-in kinds, each in its own file.
std::unique_ptr<PortOps> MakeTtyPortOps(const PortName& name, const PortOpsOptions& options,
                                        std::string* error);
std::unique_ptr<PortOps> MakeWin32PortOps(const PortName& name, const PortOpsOptions& options,
                                          std::string* error);
// Network serial ports, rfc2217://HOST:PORT (rfc2217_port_kind.cpp).
bool ParseRfc2217PortName(const std::string& text, PortName* out, std::string* error);
std::unique_ptr<PortOps> MakeRfc2217PortOps(const PortName& name, const PortOpsOptions& options,
                                            std::string* error);
bool Rfc2217PortPresent(const PortName& name);
// What a network port's server is reached at: its host's addresses, each
// with the port, within `timeout_ms`. Two names of one server share one;
// empty for a name of another kind, or one that does not resolve.
std::vector<std::string> ServerAddresses(const PortName& name, std::uint32_t timeout_ms);

}  // namespace velmo::serial
