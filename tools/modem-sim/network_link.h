// The simulators' network: a folder in which every modem on it listens on a
// local socket named by its number's digits. A dial connects to the called
// number's socket; the stream between the two simulators then carries the
// call's frames and, once answered, its data. No process runs the network:
// a simulator that ends takes its socket with it, so a call to it fails and
// a call with it ends (NO CARRIER), and nothing else has to be started or
// stopped.
//
// One call at a time: a second caller meanwhile is told BUSY at once.
#pragma once

#include <poll.h>

#include <string>
#include <vector>

#include "modem_call.h"

namespace velmo::sim {

class CNetworkLink {
 public:
  struct Event {
    enum class Kind { kOffer, kAnswered, kBusy, kEnded, kData };
    Event(Kind k) : kind(k) {}  // NOLINT: a kind alone is an event
    Kind kind;
    bool voice = false;  // kOffer: the call's kind; kAnswered: taken as voice
    Rate rate = 0;       // kOffer: the bearer asked for
    std::string from;    // kOffer: the caller's number, when it has one
    std::string bytes;   // kData
  };

  CNetworkLink() = default;
  ~CNetworkLink() { Close(); }
  CNetworkLink(const CNetworkLink&) = delete;
  CNetworkLink& operator=(const CNetworkLink&) = delete;

  // Joins the network in `folder` as `number` (digits; empty: it can dial
  // but not be called). listen false: out of coverage, nobody reaches it.
  // Refuses a number another running simulator holds.
  bool Open(const std::string& folder, const std::string& number, bool listen,
            std::string* error);
  // Leaves the network: the call, if any, ends for the far end.
  void Close();
  bool Joined() const { return joined_; }

  // The descriptors to wait on.
  void AddPollFds(std::vector<pollfd>& fds) const;
  // Reads whatever has come, without waiting.
  std::vector<Event> Service();

  // Our modem's side. Dial is false when the number cannot be reached.
  bool Dial(const std::string& digits, bool voice, Rate rate);
  void Answer(bool voice);
  void Reject();  // BUSY to the call just offered
  void Drop();    // the call just offered goes nowhere
  void HangUp();
  void Send(const std::string& bytes);

 private:
  bool Write(int fd, char kind, const std::string& payload);
  void EndCall();

  std::string folder_, number_, socket_path_;
  bool joined_ = false;
  int listen_fd_ = -1;
  int call_fd_ = -1;       // the call's stream, ours or offered
  bool offered_ = false;   // call_fd_ waits for the caller's first frame
  std::string in_;         // bytes read from call_fd_, not yet a whole frame
  std::string out_;        // frames call_fd_ could not take yet
  bool lost_ = false;      // the far end stopped reading: the call is gone
};

}  // namespace velmo::sim
