// One client session with a network serial server, as a state machine.
//
// The session is fed what the server sent and collects what is to be sent
// to it; the serial operations around it move the bytes and keep the time.
// It negotiates the options, asks for line settings, purges and control
// line changes, matches the server's replies to them, and keeps the data
// bytes from the modem, in order, between the commands.
//
// The server answers the requests of one connection in the order it got
// them. A reply therefore also says that every earlier request still
// waiting for one will get none: such requests are dropped from the queue
// as unanswered (servers that do not answer DTR changes on some lines, or
// purges at all, exist). A reply that matches nothing waiting is ignored.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>
#include <string>

#include "serial/rfc2217_protocol.h"

namespace velmo::serial {

struct LineSettings {
  std::uint32_t rate = 9600;
  unsigned char data_bits = 8;
  unsigned char parity = kParityNone;  // a COM-PORT-OPTION parity value
  unsigned char stop_bits = kStopOne;  // a COM-PORT-OPTION stop size value
  bool dtr = true;
  bool rts = true;
};

class Rfc2217Session {
 public:
  // When set, DTR and RTS changes expect no reply.
  explicit Rfc2217Session(bool ignore_control_replies = false)
      : ignore_control_replies_(ignore_control_replies) {}

  // Queues the option requests that open the session.
  void Start();
  void Feed(const unsigned char* bytes, std::size_t count);

  // The bytes to send, in order; the caller removes what it has sent.
  std::string& Output() { return output_; }

  // COM-PORT-OPTION on our side: still asked, agreed, or refused.
  OptionNegotiation::State ComPort() const { return options_.Local(kComPort); }
  bool Negotiated() const { return options_.Settled(); }
  // Data to the server goes as a network virtual terminal (CR NUL).
  bool SendsNvt() const { return options_.Local(kBinary) != OptionNegotiation::State::kOn; }

  // Asks for the line settings: DTR and RTS when they change (and the
  // first time), the framing when it changes, then the rate, every time.
  // The settings count as applied once the rate reply is in.
  void RequestLine(const LineSettings& line);
  enum class Reply { kNone, kPending, kConfirmed, kRefused };
  // The state of the last RequestLine: kRefused when the server set a rate
  // more than 2 % off the one asked for (or a malformed one), or other
  // framing than asked.
  Reply LineReply() const { return line_reply_; }
  // The rate the server said it set in its last rate reply; 0 when none.
  std::uint32_t ServerRate() const { return server_rate_; }
  // What the server has refused, for the cause line ("rate", "data size", ...).
  const char* RefusedSetting() const { return refused_; }

  // Drops the data already received (when `receive`) and asks the server
  // to purge its buffers. Data that the server sent before it purged is
  // still on its way: it is dropped too, up to the server's reply or until
  // EndPurgeWindow.
  void Purge(bool receive, bool transmit);
  // Ends the dropping of a purge whose reply has not come: the server may
  // never answer purges. What comes after counts as data again.
  void EndPurgeWindow() { dropping_ = false; }

  // Asks the server to say what it is.
  void RequestSignature();
  const std::string& Signature() const { return signature_; }

  // Replies still awaited, also those that may never come.
  std::size_t Awaited() const { return awaited_.size(); }

  // What a server may make the session keep, whatever it sends: the
  // modem's data not yet read, and the bytes in a row that carry neither
  // data nor a reply (negotiation, no-ops, a banner before the line is set).
  static constexpr std::size_t kMaxHeld = 64 * 1024;
  static constexpr std::size_t kMaxIdleBytes = 64 * 1024;
  enum class Overflow { kNone, kData, kNegotiation };
  // Set once the server went past one of the limits above; from then on
  // nothing more is kept. The session is of no further use.
  Overflow Overflowed() const { return overflow_; }

  // Whether the server's first bytes are the negotiation Start() sent, as
  // they are when it is no telnet server at all but a plain TCP port with a
  // modem that echoes what it gets.
  bool EchoesStart() const;

  // The first bytes the server sent as data before the line was set (a
  // banner, or its word on why it closes at once: ser2net's "Device open
  // failure: ...").
  static constexpr std::size_t kBannerKept = 256;
  const std::string& Banner() const { return banner_; }

  // The modem's data received and not yet read.
  std::size_t Available() const { return data_.size() - data_read_; }
  std::size_t Read(unsigned char* buffer, std::size_t count);
  void Write(const unsigned char* data, std::size_t count);

 private:
  struct Pending {
    unsigned char command;
    unsigned char value;  // the value asked for (the first byte of it)
  };

  void OnSubnegotiation(unsigned char option, const std::string& payload);
  void OnReply(unsigned char command, const std::string& value);
  void Request(unsigned char command, const std::string& value, bool awaited);

  bool ignore_control_replies_;
  TelnetReader reader_;
  OptionNegotiation options_;
  std::string output_;
  std::string data_;         // the modem's data, read from data_read_ on
  std::string banner_;
  std::string start_sent_;      // the negotiation Start() sent
  std::string first_received_;  // as many bytes of the server's first ones
  std::size_t data_read_ = 0;
  std::vector<Pending> awaited_;
  std::size_t idle_bytes_ = 0;  // since the last data byte or reply
  Overflow overflow_ = Overflow::kNone;

  // Nothing the server sends counts as the modem's data until the first
  // line settings are confirmed: a banner or login prompt of the server.
  bool data_open_ = false;
  bool dropping_ = false;  // within a purge window

  bool line_sent_ = false;
  LineSettings line_;  // as last asked for
  Reply line_reply_ = Reply::kNone;
  std::uint32_t asked_rate_ = 0;
  std::uint32_t server_rate_ = 0;
  bool framing_refused_ = false;
  const char* refused_ = "";
  std::string signature_;
};

}  // namespace velmo::serial
