// A GSM modem's AT command interpreter, as a pure state machine.
//
// The model does no I/O and keeps no clock: every call is told the time on
// the caller's clock (milliseconds, the modem powered on at 0, never going
// backwards) and returns what the modem sends as a list of emissions, each
// due some milliseconds after that call. A real-time program and a
// virtual-clock test replay the same list.
//
// A serial line only carries bytes between two ends set to the same rate.
// Bytes the model receives at another rate than its own are framing errors
// to it and are dropped; each emission is tagged with the rate it is sent
// at, so that a receiver set to another rate can garble it (GarbledAt).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace velmo::sim {

using Ms = std::uint64_t;
using Rate = std::uint32_t;

inline constexpr Ms kNever = UINT64_MAX;

// The line rates AT+IPR accepts, ascending.
inline constexpr Rate kSupportedRates[] = {300,   600,   1200,  2400,
                                           4800,  9600,  14400, 19200,
                                           28800, 38400, 57600, 115200};
bool IsSupportedRate(Rate rate);
// A profile's rate 0: the modem detects the line rate from the next "AT"
// (AT+IPR=0, autobaud), and until then hears every rate and sends nothing.
inline constexpr Rate kAutobaud = 0;

// The settings a profile holds. Power-on loads the stored profile; AT&F
// resets all but the rate (as on common GSM modems, +IPR survives AT&F, so
// the line stays usable); AT&W stores the active profile. ModemTraits say
// where a modem family does otherwise.
struct ModemProfile {
  bool echo = true;    // E
  bool verbose = true; // V: CR LF framed text; off: numeric result codes
  unsigned s0 = 0;     // S0: rings before answering, 0 = never
  unsigned amp_d = 2;  // &D: what DTR does
  unsigned amp_s = 0;  // &S: what DSR does
  Rate rate = 9600;    // +IPR; kAutobaud

  bool operator==(const ModemProfile& o) const {
    return echo == o.echo && verbose == o.verbose && s0 == o.s0 &&
           amp_d == o.amp_d && amp_s == o.amp_s && rate == o.rate;
  }
  bool operator!=(const ModemProfile& o) const { return !(*this == o); }
};

// Misbehaviour met in the field, each off by default. Commands named here
// are whole command lines, compared without case and spaces ("AT&W").
struct ModemFaults {
  bool every_second_at = false;  // the 1st, 3rd, ... bare "AT" go unanswered
  enum class NoSim { kNone, kSetOk, kSetError };
  NoSim no_sim = NoSim::kNone;   // S0 reads 000; setting it is OK or ERROR
  enum class AmpS { kNormal, kError, kLowercaseOk };
  AmpS amp_s = AmpS::kNormal;    // a line with &S: ERROR, or "ok"
  bool s0_set_unanswered = false;  // a line setting S0 gets no result code
  bool refuse_ipr = false;       // AT+IPR=n answers ERROR
  Ms ring_every_ms = 0;          // unsolicited RING at each multiple
  Ms delay_ms = 0;               // before every answer (echo is immediate)
  // A slow modem: its echo, and all that follows it, this much late.
  Ms echo_delay_ms = 0;
  std::string noise_at;    // this command gets a burst of noise instead
  unsigned noise_bytes = 64;
  Ms noise_gap_ms = 5;     // between noise bytes
  std::string silent_at;   // from this command on nothing is sent
  std::string hangup_at;   // this command makes the modem hang up
  bool query_error = false;  // ERROR to the identity and status queries
  Ms late_final_ms = 0;    // the result code after information lines is late
  Ms drip_ms = 0;          // only a noise byte every drip_ms, never an answer
  bool xoff_noise = false; // CR and LF garble into XOFF at another rate
  std::string ring_before; // a RING line just before this command's answer
  std::vector<std::string> error_at;  // these commands answer ERROR
  // Each AT+CGSN reads another IMEI (the TAC of the status's one, another
  // serial number, its check digit right), as a modem whose IMEI reads
  // differently each time.
  bool imei_changes = false;
  // In-process tests only: commands answered with exactly these bytes,
  // framing and all ("" for no answer), instead of being carried out. The
  // echo still comes first; delay_ms and answer_gap_ms apply.
  std::map<std::string, std::string> answers;
  Ms answer_gap_ms = 0;    // between the bytes of every answer
};

// How the firmware keeps its settings, restarts and shows its profiles.
// These differ from one modem family to the next; none is a fault, and the
// defaults keep everything a careful modem keeps.
struct ModemTraits {
  // When AT+IPR=n reaches the stored profile: with AT&W, at once (written
  // to memory by AT+IPR itself), or never (every power-on comes up at the
  // factory rate).
  enum class RateStore { kByAmpW, kAtOnce, kNever };
  RateStore rate_store = RateStore::kByAmpW;
  bool s0_stored = true;  // false: AT&W leaves S0 out, it powers on at 0
  bool amp_d_stored = true;  // false: AT&W leaves &D out, it powers on at &D2
  // The line rate after ATZ: the stored profile's, the one in use, or the
  // factory rate. After AT&F: the one in use, or the factory rate.
  enum class AtzRate { kStored, kKeep, kFactory };
  AtzRate atz_rate = AtzRate::kStored;
  bool amp_f_resets_rate = false;
  // The rate AT&F, ATZ and a never-stored rate go back to; 0 here means the
  // rate of the profile the modem was built with. Autobaud wins over it.
  Rate factory_rate = 0;
  bool autobaud = false;  // factory rate autobaud; AT+IPR=0 accepted
  // AT+CFUN=1,1 and a power cycle: deaf for boot_ms, then the stored
  // profile, announced at its rate (never in autobaud, which knows none).
  Ms boot_ms = 2000;
  enum class Boot { kRdy, kSysstart, kNone };
  Boot boot = Boot::kRdy;
  // AT&V: each profile's settings on one line after its header; the active
  // profile and two stored ones over several lines each; or ERROR.
  enum class ProfileLayout { kOneLine, kSeveral, kNone };
  ProfileLayout profile_layout = ProfileLayout::kOneLine;
  // The lines of an answer each end in a single CR LF after the CR LF that
  // starts the answer ("\r\n+CSQ: 20,99\r\nOK\r\n"), as some firmware
  // sends them, instead of each being framed by CR LF on both sides.
  bool tight_framing = false;
};

// What the modem reports of itself and its surroundings: identity, SIM
// card, signal and network. None of it is part of the profile.
struct ModemStatus {
  std::string manufacturer = "Velmo Sim";
  std::string model = "VSM-900";
  std::string revision = "VSM900R01A01";
  std::string imei = "490154203237518";  // passes the Luhn check
  enum class Sim { kReady, kPin, kPuk, kAbsent };
  Sim sim = Sim::kReady;
  // How +CPIN? reports a missing card: +CME ERROR: 10, +CME ERROR: SIM not
  // inserted, or a plain ERROR.
  enum class CmeStyle { kNumeric, kVerbose, kPlain };
  CmeStyle cme_style = CmeStyle::kNumeric;
  unsigned rssi = 20;  // +CSQ, 0..31 or 99
  unsigned ber = 99;
  // +CREG? <stat>; below 0 it follows the card: 1 with a ready SIM, else 0.
  int creg = -1;
  // Identity answers with their prefix and in quotes (+CGSN: "4901..."),
  // +CSQ with three-digit numbers (+CSQ: 020,099).
  bool prefixed = false;

  // The card itself: its PIN, the attempts left before it wants its PUK,
  // and whether it asks for the PIN at power-on (-1: as sim says, on for
  // kPin). A state file's card keys win over these.
  std::string pin = "2580";
  unsigned pin_attempts = 3;
  int pin_request = -1;
  // How the modem tells the attempts left: AT+CPINR="SIM PIN", a Quectel's
  // AT+QPINC="SC", a Huawei's AT^CPIN?, or not at all.
  enum class AttemptsForm { kCpinr, kQpinc, kHuawei, kNone };
  AttemptsForm attempts_form = AttemptsForm::kCpinr;
  std::string iccid = "89490200001122334455";  // AT+CCID
  std::string imsi = "262019876543210";        // AT+CIMI
  std::string number;                          // AT+CNUM; empty: none stored
  std::string operator_name = "Velmo Net";     // AT+COPS? once registered
  int access = 0;                              // its <AcT>: 0 GSM, 2 UTRAN, 7 E-UTRAN
  std::string cbst = "7,0,1";                  // AT+CBST?
  std::string csns = "0";                      // AT+CSNS?
  // ATS0=n answers +CME ERROR: SIM PIN required while the card waits for
  // its PIN, as some modems do.
  bool s0_needs_pin = false;
};

// The card as it stands: what the state file keeps of it across power cuts
// (the request and the attempts), and its state now.
struct SimCard {
  ModemStatus::Sim sim = ModemStatus::Sim::kReady;
  unsigned attempts = 3;
  bool pin_request = false;
};

// Bytes sent delay_ms after the call that produced them (one byte every
// gap_ms when gap_ms > 0), at line rate `rate`.
struct Emission {
  Ms delay_ms;
  std::string bytes;
  Rate rate;
  Ms gap_ms = 0;
};

// An unsolicited line, at an absolute time.
struct TimedEmission {
  Ms at;
  std::string bytes;
  Rate rate;
};

// What a receiver set to line_rate gets of bytes sent at sent_rate: the
// bytes themselves when the rates agree, otherwise as many bytes with the
// high bit set (never CR or LF, so never a line). With xoff, CR and LF
// arrive as XOFF (0x13) instead, which a receiver with software flow control
// on would obey.
std::string GarbledAt(const std::string& bytes, Rate sent_rate,
                      Rate line_rate, bool xoff = false);

// The n-th IMEI after `imei`: its first eight digits (the type allocation
// code), a serial number of six that differs with n, and the check digit
// that makes the Luhn sum right.
std::string ChangedImei(const std::string& imei, unsigned n);

// The drip's byte number n (n >= 1): deterministic noise in which a CR is
// never followed by a LF.
char DripByte(Ms n);

class CModemModel {
 public:
  static constexpr std::size_t kMaxLine = 255;  // command line characters

  explicit CModemModel(const ModemProfile& stored = ModemProfile{},
                       const ModemFaults& faults = ModemFaults{},
                       const ModemStatus& status = ModemStatus{},
                       const ModemTraits& traits = ModemTraits{});

  // Bytes that arrived at `now`, sent by the other side at line_rate.
  std::vector<Emission> Receive(Ms now, const std::string& bytes,
                                Rate line_rate);

  // The power is cut at `now` and comes back at once: what was pending is
  // lost, and the modem boots as after AT+CFUN=1,1. Returns its
  // announcement (none in autobaud or without one).
  std::vector<Emission> PowerCycle(Ms now);

  // Unsolicited lines due in (after, until], as the modem stands now.
  std::vector<TimedEmission> Unsolicited(Ms after, Ms until) const;
  // When the first unsolicited line after `after` is due; kNever if none.
  Ms NextUnsolicited(Ms after) const;

  // The rate the modem listens and sends at, at `now` (a rate command
  // takes effect once its answer has gone out); kAutobaud while it waits
  // to detect one.
  Rate RateAt(Ms now) const;
  // Whether bytes sent at line_rate reach the interpreter at `now`: not
  // while it boots, and only at its own rate unless it detects the rate.
  bool Hears(Ms now, Rate line_rate) const;
  // True from a restart's start until the modem listens again.
  bool Booting(Ms now) const { return now >= down_at_ && now < up_at_; }
  // GarbledAt with this modem's faults.
  std::string Garbled(const std::string& bytes, Rate sent_rate,
                      Rate line_rate) const {
    return GarbledAt(bytes, sent_rate, line_rate, faults_.xoff_noise);
  }
  const ModemFaults& Faults() const { return faults_; }
  const ModemTraits& Traits() const { return traits_; }
  const ModemProfile& Active() const { return active_; }
  const ModemProfile& Stored() const { return stored_; }
  // True once after each AT&W, so that the caller can save the profile.
  bool TakeStoredChanged();
  bool HungUp() const { return hung_up_; }
  bool Silent() const { return silent_; }
  // The card now; set one from a state file before the first command.
  const SimCard& Card() const { return card_; }
  void SetCard(const SimCard& card);
  // True once after each change of the card's request or attempts.
  bool TakeCardChanged();
  // Every command line heard at the right rate, normalised ("AT&W").
  const std::vector<std::string>& Commands() const { return commands_; }

 private:
  struct Outcome;
  void SettleRate(Ms now);
  void Restart(Ms now, Ms delay, std::vector<Emission>& out);
  void PowerOn();
  Rate FactoryRate() const;
  void SwitchRate(Outcome& result, Rate rate) const;
  void Line(Ms now, const std::string& raw, std::vector<Emission>& out);
  // What answers one command line, after its echo and any ring before it.
  void AnswerLine(const std::string& command, const std::string& body, Ms delay,
                  Ms now, std::vector<Emission>& out);
  // Carries out the commands of one line (after AT) in order; false at the
  // first that fails, which answers ERROR.
  bool Execute(const std::string& body, Outcome& result);
  // What each command does: false when it fails. One each, or one for a
  // family (Status: the identity and status queries).
  struct Args;
  using Handler = bool (CModemModel::*)(Args& args, Outcome& result);
  struct Command {
    const char* name;
    Handler run;
  };
  static const Command kCommands[];
  bool SetEcho(Args& args, Outcome& result);        // E
  bool SetVerbose(Args& args, Outcome& result);     // V
  bool SRegister(Args& args, Outcome& result);      // S0? S0=n
  bool ResetToStored(Args& args, Outcome& result);  // Z
  bool Identify(Args& args, Outcome& result);       // I
  bool FactoryProfile(Args& args, Outcome& result); // &F
  bool StoreProfile(Args& args, Outcome& result);   // &W
  bool ViewProfiles(Args& args, Outcome& result);   // &V
  bool SetDtrMode(Args& args, Outcome& result);     // &D
  bool SetDsrMode(Args& args, Outcome& result);     // &S
  bool Status(Args& args, Outcome& result);         // +CGMI ... +CREG
  bool Functionality(Args& args, Outcome& result);  // +CFUN
  bool LineRate(Args& args, Outcome& result);       // +IPR
  bool CardPin(Args& args, Outcome& result);        // +CPIN
  bool CardLock(Args& args, Outcome& result);       // +CLCK
  bool Attempts(Args& args, Outcome& result);       // +CPINR, +QPINC, ^CPIN
  bool CardQuery(Args& args, Outcome& result);      // +CCID +CIMI +CNUM +COPS
  bool DataSetting(Args& args, Outcome& result);    // +CBST +CSNS
  // The card at power-on: it asks for its PIN again when its request is on.
  void CardPowerOn();
  // A PIN given to the card: true when right; a wrong one costs an attempt.
  bool TryPin(const std::string& quoted);
  // The card's refusal of a command while it is not ready.
  bool CardNotReady(Outcome& result) const;
  bool EndExtended(Args& args, Outcome& result);    // ;
  std::string Noise();
  std::string Framed(const std::string& text) const;
  std::string Ring() const;
  std::string ProfileLine(const ModemProfile& p) const;
  void ShowProfiles(Outcome& result) const;
  std::string Result(bool ok, bool lowercase) const;

  ModemProfile active_;
  ModemProfile stored_;
  ModemFaults faults_;
  ModemStatus status_;
  ModemTraits traits_;
  Rate factory_rate_;
  Rate rate_;
  Rate next_rate_ = 0;      // set by a rate command, from switch_at_ on
  Ms switch_at_ = kNever;
  Ms down_at_ = kNever;     // a restart: deaf from down_at_ until up_at_
  Ms up_at_ = kNever;
  std::string line_;
  bool overflow_ = false;   // the line grew past kMaxLine
  bool stored_changed_ = false;
  bool hung_up_ = false;
  bool silent_ = false;
  unsigned imei_reads_ = 0;  // AT+CGSN answered so far, for imei_changes
  unsigned bare_at_count_ = 0;
  std::uint32_t noise_seed_ = 12345;
  std::vector<std::string> commands_;
  SimCard card_;
  bool card_changed_ = false;
  std::string cbst_, csns_;
};

}  // namespace velmo::sim
