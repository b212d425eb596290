/*
 * Carries calls between simulators over Unix stream sockets, one socket file per number in a
 * common folder. Open claims the number, Dial connects to another's file, and both ends then
 * exchange frames over one descriptor, call_fd_, so there is one call at a time. No socket blocks:
 * the caller polls what AddPollFds lists and runs Service, which accepts, flushes out_, gathers
 * input in in_ and turns whole frames into events. A write failure in Answer or Send only sets
 * lost_, which the next Service reports as the end of the call.
 */
#include "network_link.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace velmo::sim {

namespace {

// A frame: its kind, two bytes of length (big-endian), the payload.
//   C "D|V <rate> <from>"  a call offered     A "D|V"  answered as
//   B  busy                H  hang-up           X  data
constexpr std::size_t kMaxPayload = 4096;
// A far end that takes none of this much is gone as far as the call goes.
constexpr std::size_t kMaxBacklog = 64 * 1024;

// The payload "D 9600 123" has 10 bytes, so its frame starts with C, 0, 10. Two length bytes hold
// up to 65535, well above kMaxPayload.
std::string Frame(char kind, const std::string& payload) {
  std::string frame(1, kind);
  frame += static_cast<char>((payload.size() >> 8) & 0xFF);
  frame += static_cast<char>(payload.size() & 0xFF);
  return frame + payload;
}

bool Address(const std::string& path, sockaddr_un* address) {
  std::memset(address, 0, sizeof *address);
  address->sun_family = AF_UNIX;
  // The path needs room for its terminating NUL too, so a length equal to the array's size is
  // already too long.
  if (path.size() >= sizeof address->sun_path) return false;
  std::memcpy(address->sun_path, path.c_str(), path.size() + 1);
  return true;
}

int Connect(const std::string& path) {
  sockaddr_un address;
  if (!Address(path, &address)) return -1;
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

bool CNetworkLink::Open(const std::string& folder, const std::string& number, bool listen,
                        std::string* error) {
  folder_ = folder;
  number_ = number;
  joined_ = true;
  // Without a listening socket the link can still dial out, but nobody can call it.
  if (!listen || number.empty()) return true;
  socket_path_ = folder + "/" + number;
  sockaddr_un address;
  if (!Address(socket_path_, &address)) {
    *error = "network socket path too long: " + socket_path_;
    return false;
  }
  struct stat st {};
  if (lstat(socket_path_.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) {
      *error = socket_path_ + " exists and is no socket";
      return false;
    }
    // A socket file can outlive its process, so only a connection that succeeds shows the number
    // is in use. The file must go before bind, which fails on an existing path.
    const int other = Connect(socket_path_);
    if (other >= 0) {
      close(other);
      *error = "number " + number + " is already on the network in " + folder;
      return false;
    }
    unlink(socket_path_.c_str());  // left by a simulator that did not end cleanly
  }
  listen_fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0 ||
      bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listen_fd_, 4) != 0) {
    *error = "cannot join the network at " + socket_path_ + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

void CNetworkLink::Close() {
  EndCall();
  if (listen_fd_ >= 0) {
    close(listen_fd_);
    listen_fd_ = -1;
    // Unlinked only while listening, so a link that merely dials out removes no file.
    unlink(socket_path_.c_str());
  }
  joined_ = false;
}

// Both buffers are emptied so that half a frame from this call cannot run into the next one.
void CNetworkLink::EndCall() {
  if (call_fd_ >= 0) close(call_fd_);
  call_fd_ = -1;
  offered_ = false;
  in_.clear();
  out_.clear();
}

void CNetworkLink::AddPollFds(std::vector<pollfd>& fds) const {
  if (listen_fd_ >= 0) fds.push_back({listen_fd_, POLLIN, 0});
  // POLLOUT is asked for only while bytes wait; a socket with room is nearly always writable, and
  // poll would return at once each time.
  if (call_fd_ >= 0)
    fds.push_back({call_fd_, static_cast<short>(POLLIN | (out_.empty() ? 0 : POLLOUT)), 0});
}

bool CNetworkLink::Write(int fd, char kind, const std::string& payload) {
  std::string bytes = Frame(kind, payload);
  // New frames queue behind waiting bytes, otherwise they would land in the middle of a frame
  // partly sent.
  if (fd == call_fd_ && !out_.empty()) {
    out_ += bytes;
  } else {
    // MSG_NOSIGNAL turns the SIGPIPE of a closed far end into an error return. If 1000 bytes of a
    // 4099-byte frame are taken, the other 3099 wait in out_ for Service.
    const ssize_t n = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
    if (n > 0) bytes.erase(0, static_cast<std::size_t>(n));
    if (fd == call_fd_) out_ = bytes;
  }
  if (out_.size() > kMaxBacklog) return false;
  return true;
}

std::vector<CNetworkLink::Event> CNetworkLink::Service() {
  std::vector<Event> events;
  if (listen_fd_ >= 0) {
    int fd;
    while ((fd = accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC)) >= 0) {
      if (call_fd_ >= 0) {
        // In a call already, or one is being offered.
        const std::string busy = Frame('B', "");
        (void)!send(fd, busy.data(), busy.size(), MSG_NOSIGNAL);
        close(fd);
        continue;
      }
      call_fd_ = fd;
      offered_ = true;
    }
  }
  if (lost_) {
    lost_ = false;
    EndCall();
    events.push_back({Event::Kind::kEnded});
    return events;
  }
  if (call_fd_ < 0) return events;
  if (!out_.empty()) {
    const ssize_t n = send(call_fd_, out_.data(), out_.size(), MSG_NOSIGNAL);
    if (n > 0) out_.erase(0, static_cast<std::size_t>(n));
  }
  bool closed = false;
  char buffer[2048];
  for (;;) {
    const ssize_t n = recv(call_fd_, buffer, sizeof buffer, 0);
    if (n > 0) {
      in_.append(buffer, static_cast<std::size_t>(n));
      // A frame has at most 4099 bytes, so more than 16384 buffered always lets the parser below
      // advance; the rest stays in the socket for the next call.
      if (in_.size() > kMaxPayload * 4) break;  // frames first, then more
      continue;
    }
    // The close is only noted here, so that frames received before it still become events.
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) closed = true;
    break;
  }
  std::size_t at = 0;
  while (in_.size() - at >= 3) {
    const char kind = in_[at];
    // The casts keep a byte above 0x7F from being sign-extended where char is signed; 0x01 0x2C
    // gives 300.
    const std::size_t length = (static_cast<unsigned char>(in_[at + 1]) << 8) |
                               static_cast<unsigned char>(in_[at + 2]);
    if (length > kMaxPayload) {
      closed = true;  // no simulator sends this: whatever it is, the call ends
      break;
    }
    // An incomplete frame stays in in_ until a later call brings the rest.
    if (in_.size() - at < 3 + length) break;
    const std::string payload = in_.substr(at + 3, length);
    at += 3 + length;
    if (offered_) {
      offered_ = false;
      if (kind != 'C' || payload.size() < 3) {
        closed = true;
        break;
      }
      Event offer{Event::Kind::kOffer};
      offer.voice = payload[0] == 'V';
      // For "V 9600 123" the search from index 2 finds the space at 6: strtoul stops there with
      // 9600, and the caller is "123".
      const std::size_t space = payload.find(' ', 2);
      offer.rate = static_cast<Rate>(std::strtoul(payload.c_str() + 2, nullptr, 10));
      if (space != std::string::npos) offer.from = payload.substr(space + 1);
      events.push_back(offer);
      continue;
    }
    switch (kind) {
      case 'A': {
        Event answered{Event::Kind::kAnswered};
        answered.voice = payload == "V";
        events.push_back(answered);
        break;
      }
      case 'B':
        events.push_back({Event::Kind::kBusy});
        // EndCall empties in_, so the loop must not go on with its old offset; frames behind this
        // one are dropped.
        EndCall();
        return events;
      case 'H':
        events.push_back({Event::Kind::kEnded});
        EndCall();
        return events;
      case 'X': {
        Event data{Event::Kind::kData};
        data.bytes = payload;
        events.push_back(data);
        break;
      }
      default:
        break;
    }
  }
  in_.erase(0, at);
  // offered_ is still set when no whole frame came, as with the probe in Open, which connects and
  // closes at once.
  if (closed) {
    // A caller that went before saying who it is was never a call here.
    const bool was_offer = offered_;
    EndCall();
    if (!was_offer) events.push_back({Event::Kind::kEnded});
  }
  return events;
}

bool CNetworkLink::Dial(const std::string& digits, bool voice, Rate rate) {
  if (!joined_ || call_fd_ >= 0) return false;
  const int fd = Connect(folder_ + "/" + digits);
  if (fd < 0) return false;
  // Set before Write, which keeps unsent bytes only for call_fd_. True means the offer is on its
  // way; the reply comes as an event from Service.
  call_fd_ = fd;
  offered_ = false;
  const std::string payload =
      std::string(voice ? "V " : "D ") + std::to_string(rate) + " " + number_;
  if (!Write(fd, 'C', payload)) {
    EndCall();
    return false;
  }
  return true;
}

void CNetworkLink::Answer(bool voice) {
  if (call_fd_ >= 0 && !Write(call_fd_, 'A', voice ? "V" : "D")) lost_ = true;
}

void CNetworkLink::Reject() {
  if (call_fd_ >= 0) Write(call_fd_, 'B', "");
  EndCall();
}

// No frame is sent; the far end's Service notices the closed stream and reports the call ended.
void CNetworkLink::Drop() { EndCall(); }

void CNetworkLink::HangUp() {
  if (call_fd_ >= 0) Write(call_fd_, 'H', "");
  EndCall();
}

// Splits at the largest payload the receiver accepts: 10000 bytes go as 4096, 4096 and 1808.
// Without a call the bytes are discarded.
void CNetworkLink::Send(const std::string& bytes) {
  for (std::size_t at = 0; at < bytes.size() && call_fd_ >= 0 && !lost_; at += kMaxPayload)
    if (!Write(call_fd_, 'X', bytes.substr(at, kMaxPayload))) lost_ = true;
}

}  // namespace velmo::sim
