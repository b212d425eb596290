// Network serial ports as a kind of port: rfc2217://HOST:PORT[?options].
//
// The name is shown, recorded and opened as given; two names of one server
// port (the scheme or the host in another case, other options) compare
// equal. The operations tell the engine why the port failed and what the
// server said it is.
#include "serial/rfc2217_serial_ops.h"
#include "serial/serial_ops_factory.h"
#include "serial/tcp_socket.h"

namespace velmo::serial {

namespace {

using serial::OpenFailureCategory;

// Presence for --watch: a server that accepts a connection within this
// is there. The connection is closed at once, before anything is said.
constexpr std::uint32_t kPresenceTimeoutMs = 1000;

OpenFailureCategory CategoryOf(serial::NetworkFailure failure) {
  using serial::NetworkFailure;
  switch (failure) {
    case NetworkFailure::kNone:
    case NetworkFailure::kCancelled:
      return OpenFailureCategory::kNone;
    case NetworkFailure::kNotResolved:
    case NetworkFailure::kRefused:
    case NetworkFailure::kNoAnswer:
      return OpenFailureCategory::kNotFound;
    case NetworkFailure::kNotRfc2217:  // a server that takes no line settings
      return OpenFailureCategory::kNotSerial;
    case NetworkFailure::kClosed:  // another client is on it
      return OpenFailureCategory::kBusy;
    case NetworkFailure::kClosedSaying:  // its device failed: the server said what
    case NetworkFailure::kRateNotConfirmed:
    case NetworkFailure::kRateRefused:
    case NetworkFailure::kFlooded:
    case NetworkFailure::kNotReading:
      break;
  }
  return OpenFailureCategory::kOther;
}

class Rfc2217PortOps : public PortOps {
 public:
  // Takes ops over.
  Rfc2217PortOps(serial::Rfc2217SerialOps* ops, BYTE number)
      : PortOps(std::unique_ptr<ISerialOps>(ops), number), network_(ops) {}

  std::string FailureCause() const override { return network_->FailureText(); }
  OpenFailureCategory FailureCategory() const override { return CategoryOf(network_->Failure()); }
  std::string Adapter() const override { return network_->Signature(); }

 private:
  const serial::Rfc2217SerialOps* network_;  // the base's
};

}  // namespace

bool ParseRfc2217PortName(const std::string& text, PortName* out, std::string* error) {
  serial::Address address;
  if (!serial::ParseUrl(text, &address, error)) return false;
  *out = PortName::OfScheme("rfc2217", text, address.Canonical(), text);
  return true;
}

std::unique_ptr<PortOps> MakeRfc2217PortOps(const PortName& name, const PortOpsOptions& options,
                                            std::string* error) {
  serial::Address address;
  if (!serial::ParseUrl(name.Given(), &address, error)) return nullptr;
  auto* ops = new serial::Rfc2217SerialOps(name.Given(), address);
  ops->SetCancelFd(options.cancel_fd);
  return std::make_unique<Rfc2217PortOps>(ops, options.number != 0 ? options.number : 1);
}

bool Rfc2217PortPresent(const PortName& name) {
  serial::Address address;
  std::string error;
  if (!serial::ParseUrl(name.Given(), &address, &error)) return false;
  TcpSocket socket;
  return socket.Open(address.host, address.ipv6, address.port, kPresenceTimeoutMs) ==
         TcpSocket::Connect::kOk;
}

std::vector<std::string> ServerAddresses(const PortName& name, std::uint32_t timeout_ms) {
  serial::Address address;
  std::string error;
  if (name.Kind() != "rfc2217" || !serial::ParseUrl(name.Given(), &address, &error)) return {};
  TcpSocket socket;
  return socket.Addresses(address.host, address.ipv6, address.port, timeout_ms);
}

}  // namespace velmo::serial
