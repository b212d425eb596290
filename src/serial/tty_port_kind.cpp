// A tty on a POSIX system: a path, or COMn standing for /dev/ttyS<n-1>.
#include "serial/posix_serial_ops.h"
#include "serial/serial_ops_factory.h"

namespace velmo::serial {

namespace {

// Passes the port on to PortOps and keeps a second, typed pointer to it for the calls that PortOps
// does not carry.
class TtyPortOps : public PortOps {
 public:
  TtyPortOps(std::unique_ptr<CPosixSerialOps> posix, CPosixSerialOps* raw, BYTE number)
      : PortOps(std::move(posix), number,
                [raw] { return static_cast<long>(raw->BusyHolder()); }),
        posix_(raw) {}
  void SetWarningSink(std::function<void(const std::string&)> sink) override {
    posix_->SetWarningSink(std::move(sink));
  }

 private:
  // Not an owner: the unique_ptr to this object was moved into PortOps.
  CPosixSerialOps* posix_;
};

}  // namespace

std::unique_ptr<PortOps> MakeTtyPortOps(const PortName& name, const PortOpsOptions& options,
                                        std::string*) {
  auto posix = std::make_unique<CPosixSerialOps>();
  // The option wins, then the name, then 1: COM3 with no option gives 3, and a name whose
  // ComNumber is 0 gives 1.
  const BYTE number = options.number != 0 ? options.number
                      : name.ComNumber() != 0 ? static_cast<BYTE>(name.ComNumber())
                                              : 1;
  posix->BindPort(number, name.Device());
  posix->SetCancelFd(options.cancel_fd);
  // Taken before the move below, which leaves posix empty.
  CPosixSerialOps* raw = posix.get();
  return std::make_unique<TtyPortOps>(std::move(posix), raw, number);
}

}  // namespace velmo::serial
