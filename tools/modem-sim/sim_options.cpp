#include "sim_options.h"

#include "decimal.h"

#include <cstdlib>
#include <string>
#include <vector>

namespace velmo::sim {

namespace {

using Faults = ModemFaults;
using Status = ModemStatus;

// Applies an option's value; false when the value is bad, with *hint saying
// what would do (or left empty).
using Apply = bool (*)(SimOptions& o, const std::string& value, std::string* hint);

struct SimOption {
  const char* name;
  const char* value;  // its value as the synopsis names it; nullptr: a flag
  SimOptionGroup group;
  const char* text;
  Apply apply;
  const char* short_name = nullptr;  // "-V", or none
};

bool Count(const std::string& value, unsigned long max, unsigned long* n) {
  return ParseDecimal(value, max, n);
}

// A whole command line, as --noise-at and its kind take it.
bool CommandLine(const std::string& value, std::string* target, std::string* hint) {
  // The first two letters must agree in case: AT&W and at&w pass, At&W does not. The rest is taken
  // as it stands, and *target is written only on success.
  if (value.size() < 2 || (value.compare(0, 2, "AT") != 0 && value.compare(0, 2, "at") != 0)) {
    *hint = "a command line such as AT&W";
    return false;
  }
  *target = value;
  return true;
}

// Milliseconds up to an hour, more than 0 when zero would mean "never".
bool Millis(const std::string& value, bool zero_ok, Ms* target) {
  unsigned long n = 0;
  if (!Count(value, 3600000, &n) || (n == 0 && !zero_ok)) return false;
  *target = n;
  return true;
}

const SimOption kOptions[] = {
    {"--rate", "N", SimOptionGroup::kGeneral,
     "line rate at power-on (default 9600), one of 300 600 1200 2400 4800 9600 14400 "
     "19200 28800 38400 57600 115200; a state file that exists overrides it",
     [](SimOptions& o, const std::string& v, std::string* hint) {
       unsigned long n = 0;
       if (!Count(v, 115200, &n) || !IsSupportedRate(n)) {
         *hint = "one of 300 600 1200 2400 4800 9600 14400 19200 28800 38400 57600 115200";
         return false;
       }
       o.rate = static_cast<Rate>(n);
       return true;
     }},
    {"--link", "PATH", SimOptionGroup::kGeneral,
     "make PATH a symlink to the slave; a stale symlink is replaced, any other file is "
     "refused; the link is removed at exit",
     [](SimOptions& o, const std::string& v, std::string*) {
       // Only remembered here; main makes the link once the slave's path is known.
       o.link = v;
       return true;
     }},
    {"--state", "FILE", SimOptionGroup::kGeneral,
     "the stored profile: loaded at start when FILE exists, written on every AT&W "
     "(plain text, one key=value a line)",
     [](SimOptions& o, const std::string& v, std::string*) {
       // The file is not opened here, so an unreadable one shows up later, as a runtime error with
       // status 1 and not as a bad option.
       o.state = v;
       return true;
     }},
    {"--no-raw", nullptr, SimOptionGroup::kGeneral,
     "leave the slave's terminal settings as the system made them",
     [](SimOptions& o, const std::string&, std::string*) {
       // Needs its own return: the value of this assignment is false, which the parser would take
       // for a bad value.
       o.raw = false;
       return true;
     }},
    {"--exit-on-stdin-eof", nullptr, SimOptionGroup::kGeneral,
     "end when stdin reaches end of file; otherwise stdin is ignored",
     [](SimOptions& o, const std::string&, std::string*) { return o.exit_on_stdin_eof = true; }},
    {"--power-cycle", "PID", SimOptionGroup::kGeneral,
     "run no modem: cut the power of the simulator running as process PID, which boots "
     "again from its stored profile (the same as sending it SIGUSR1); any other process "
     "is refused",
     [](SimOptions& o, const std::string& v, std::string* hint) {
       unsigned long n = 0;
       // 0 is refused for two reasons: main reads 0 as "option not given", and kill with process 0
       // would signal the caller's whole process group.
       if (!Count(v, 999999999, &n) || n == 0) {
         *hint = "a process id";
         return false;
       }
       o.power_cycle_pid = static_cast<long>(n);
       return true;
     }},
    {"--help", nullptr, SimOptionGroup::kGeneral, "print this text and exit",
     [](SimOptions& o, const std::string&, std::string*) { return o.help = true; }},
    {"--version", nullptr, SimOptionGroup::kGeneral, "print the program's version and exit",
     [](SimOptions& o, const std::string&, std::string*) { return o.version = true; }, "-V"},

    {"--every-second-at", nullptr, SimOptionGroup::kFault,
     "answer only the second, fourth, ... bare AT",
     [](SimOptions& o, const std::string&, std::string*) {
       // The assignment yields true, so one statement both sets the flag and reports success.
       // Other flags that switch something on do the same.
       return o.faults.every_second_at = true;
     }},
    {"--no-sim", "ok|error", SimOptionGroup::kFault,
     "no SIM card: ATS0? reads 000, and ATS0=n answers OK without effect, or ERROR",
     [](SimOptions& o, const std::string& v, std::string* hint) {
       // Either word switches the fault on; they differ in how setting S0 is answered. A word
       // matches only in full and in lower case.
       if (v == "ok") o.faults.no_sim = Faults::NoSim::kSetOk;
       else if (v == "error") o.faults.no_sim = Faults::NoSim::kSetError;
       else {
         *hint = "ok or error";
         return false;
       }
       return true;
     }},
    {"--amp-s0", "error|lowercase", SimOptionGroup::kFault,
     "a command line with &S answers ERROR, or \"ok\" in lower case",
     [](SimOptions& o, const std::string& v, std::string* hint) {
       // Both words concern a whole command line that contains &S, not just the &S part of it.
       if (v == "error") o.faults.amp_s = Faults::AmpS::kError;
       else if (v == "lowercase") o.faults.amp_s = Faults::AmpS::kLowercaseOk;
       else {
         *hint = "error or lowercase";
         return false;
       }
       return true;
     }},
    {"--s0-set-unanswered", nullptr, SimOptionGroup::kFault,
     "a command line that sets S0 is carried out but gets no result code",
     [](SimOptions& o, const std::string&, std::string*) {
       return o.faults.s0_set_unanswered = true;
     }},
    {"--refuse-ipr", nullptr, SimOptionGroup::kFault, "AT+IPR=n answers ERROR",
     [](SimOptions& o, const std::string&, std::string*) { return o.faults.refuse_ipr = true; }},
    {"--ring-every", "MS", SimOptionGroup::kFault,
     "an unsolicited RING every MS milliseconds (at each multiple since start)",
     [](SimOptions& o, const std::string& v, std::string*) {
       // 0 is refused, as an interval of no length has no meaning; leaving the option out is the
       // way to have no RING.
       return Millis(v, false, &o.faults.ring_every_ms);
     }},
    {"--delay", "MS", SimOptionGroup::kFault,
     "every answer comes MS milliseconds late; the echo does not",
     [](SimOptions& o, const std::string& v, std::string*) {
       // 0 is allowed and means an answer without extra delay.
       return Millis(v, true, &o.faults.delay_ms);
     }},
    {"--echo-delay", "MS", SimOptionGroup::kFault,
     "a slow modem: the echo of every command, and its answer after it, come MS "
     "milliseconds late",
     [](SimOptions& o, const std::string& v, std::string*) {
       return Millis(v, true, &o.faults.echo_delay_ms);
     }},
    {"--noise-at", "CMD", SimOptionGroup::kFault,
     "CMD is not carried out: the modem sends noise instead, bytes without CR or LF",
     [](SimOptions& o, const std::string& v, std::string* hint) {
       // CommandLine supplies the hint, so the options that take a CMD all give the same advice.
       return CommandLine(v, &o.faults.noise_at, hint);
     }},
    {"--noise-bytes", "N", SimOptionGroup::kFault, "length of the noise (default 64)",
     [](SimOptions& o, const std::string& v, std::string*) {
       unsigned long n = 0;
       if (!Count(v, 100000, &n)) return false;
       o.faults.noise_bytes = static_cast<unsigned>(n);
       return true;
     }},
    {"--noise-gap", "MS", SimOptionGroup::kFault,
     "milliseconds between noise bytes (default 5)",
     [](SimOptions& o, const std::string& v, std::string*) {
       unsigned long n = 0;
       if (!Count(v, 60000, &n)) return false;
       o.faults.noise_gap_ms = n;
       return true;
     }},
    {"--silent-at", "CMD", SimOptionGroup::kFault,
     "CMD gets no answer and nothing is sent after it, not even echo (CMD's own echo "
     "still goes out)",
     [](SimOptions& o, const std::string& v, std::string* hint) {
       return CommandLine(v, &o.faults.silent_at, hint);
     }},
    {"--hangup-at", "CMD", SimOptionGroup::kFault,
     "on CMD (after its echo) close the pseudo-terminal, so that the other side sees a "
     "hang-up, and exit",
     [](SimOptions& o, const std::string& v, std::string* hint) {
       return CommandLine(v, &o.faults.hangup_at, hint);
     }},
    {"--imei-changes", nullptr, SimOptionGroup::kFault,
     "each AT+CGSN reads another IMEI (the same first eight digits, another serial "
     "number, its check digit right), as a modem whose IMEI reads differently each time",
     [](SimOptions& o, const std::string&, std::string*) {
       return o.faults.imei_changes = true;
     }},
    {"--query-error", nullptr, SimOptionGroup::kFault,
     "ERROR to every identity and status query: AT+CGMI, +CGMM, +CGMR, +CGSN, +CPIN?, "
     "+CSQ, +CREG?, &V and I; the configuration commands, +IPR? and S0? answer as usual",
     [](SimOptions& o, const std::string&, std::string*) { return o.faults.query_error = true; }},
    {"--late-final", "MS", SimOptionGroup::kFault,
     "after information lines (the 001 of ATS0?, +CSQ: ...) the final result code comes "
     "MS milliseconds later; a command without information, or one that fails, is not "
     "delayed",
     [](SimOptions& o, const std::string& v, std::string*) {
       return Millis(v, true, &o.faults.late_final_ms);
     }},
    {"--drip", "MS", SimOptionGroup::kFault,
     "a device that only drips: one noise byte every MS milliseconds from power-on, and "
     "neither echo nor an answer to anything; no line ever starts",
     [](SimOptions& o, const std::string& v, std::string*) {
       return Millis(v, false, &o.faults.drip_ms);
     }},
    {"--xoff-noise", nullptr, SimOptionGroup::kFault,
     "a receiver set to another rate gets CR and LF as XOFF (0x13) instead of with the "
     "high bit set, as a line with software flow control would stall on",
     [](SimOptions& o, const std::string&, std::string*) { return o.faults.xoff_noise = true; }},
    {"--ring-before", "CMD", SimOptionGroup::kFault,
     "a RING line just before the answer to CMD (after its echo), every time CMD comes",
     [](SimOptions& o, const std::string& v, std::string* hint) {
       return CommandLine(v, &o.faults.ring_before, hint);
     }},

    {"--error-at", "CMD", SimOptionGroup::kFault,
     "CMD answers ERROR and is not carried out; may be given more than once",
     [](SimOptions& o, const std::string& v, std::string* hint) {
       // Read into a local first, so that a bad value adds nothing to the list. Each use of the
       // option appends one more command.
       std::string command;
       if (!CommandLine(v, &command, hint)) return false;
       o.faults.error_at.push_back(command);
       return true;
     }},

    {"--manufacturer", "S", SimOptionGroup::kStatus,
     "the answer to AT+CGMI (and the first line of ATI); default Velmo Sim",
     [](SimOptions& o, const std::string& v, std::string*) {
       // Any text but an empty one is taken; the parser refuses the empty one before it gets here.
       o.status.manufacturer = v;
       return true;
     }},
    {"--model", "S", SimOptionGroup::kStatus,
     "the answer to AT+CGMM (and the second line of ATI); default VSM-900",
     [](SimOptions& o, const std::string& v, std::string*) {
       o.status.model = v;
       return true;
     }},
    {"--revision", "S", SimOptionGroup::kStatus,
     "the answer to AT+CGMR (and the Revision: line of ATI); default VSM900R01A01",
     [](SimOptions& o, const std::string& v, std::string*) {
       o.status.revision = v;
       return true;
     }},
    {"--imei", "S", SimOptionGroup::kStatus,
     "the answer to AT+CGSN, any text; default 490154203237518, which passes the Luhn "
     "check",
     [](SimOptions& o, const std::string& v, std::string*) {
       // No check is made, not even of the digits, so a test can have the modem report a malformed
       // number.
       o.status.imei = v;
       return true;
     }},
    {"--sim", "ready|pin|puk|absent", SimOptionGroup::kStatus,
     "the SIM card as AT+CPIN? reports it (default ready); absent concerns +CPIN? and "
     "the default of +CREG? alone, and does not imply --no-sim",
     [](SimOptions& o, const std::string& v, std::string* hint) {
       // Sets this one field. A test that wants the S0 commands to behave as without a card must
       // give --no-sim as well.
       if (v == "ready") o.status.sim = Status::Sim::kReady;
       else if (v == "pin") o.status.sim = Status::Sim::kPin;
       else if (v == "puk") o.status.sim = Status::Sim::kPuk;
       else if (v == "absent") o.status.sim = Status::Sim::kAbsent;
       else {
         *hint = "ready, pin, puk or absent";
         return false;
       }
       return true;
     }},
    {"--cme-style", "numeric|verbose|plain", SimOptionGroup::kStatus,
     "how AT+CPIN? reports a missing card: +CME ERROR: 10, +CME ERROR: SIM not inserted, "
     "or ERROR (default numeric)",
     [](SimOptions& o, const std::string& v, std::string* hint) {
       // Shows only when the card is missing, so it has no visible effect on AT+CPIN? unless --sim
       // absent is given too.
       if (v == "numeric") o.status.cme_style = Status::CmeStyle::kNumeric;
       else if (v == "verbose") o.status.cme_style = Status::CmeStyle::kVerbose;
       else if (v == "plain") o.status.cme_style = Status::CmeStyle::kPlain;
       else {
         *hint = "numeric, verbose or plain";
         return false;
       }
       return true;
     }},
    {"--csq", "RSSI[,BER]", SimOptionGroup::kStatus,
     "the answer to AT+CSQ, each 0..99, 99 meaning not known (default 20,99)",
     [](SimOptions& o, const std::string& v, std::string* hint) {
       // Without a comma find returns npos, and substr(0, npos) is then the whole value. So "20"
       // gives 20 and the preset 99, while "20,5" gives 20 and 5.
       const std::size_t comma = v.find(',');
       unsigned long rssi = 0, ber = 99;
       if (!Count(v.substr(0, comma), 99, &rssi) ||
           (comma != std::string::npos && !Count(v.substr(comma + 1), 99, &ber))) {
         *hint = "RSSI or RSSI,BER, each 0..99";
         return false;
       }
       // Stored after both numbers have passed, so a bad BER does not leave a new RSSI behind.
       o.status.rssi = static_cast<unsigned>(rssi);
       o.status.ber = static_cast<unsigned>(ber);
       return true;
     }},
    {"--creg", "STAT", SimOptionGroup::kStatus,
     "the <stat> of AT+CREG?'s answer, 0..10: 0 not registered, 1 home, 2 searching, "
     "3 denied, 4 unknown, 5 roaming (default 1 with a ready SIM card, else 0)",
     [](SimOptions& o, const std::string& v, std::string*) {
       // The number is stored without regard to --sim, so a registered modem with no card can be
       // simulated.
       unsigned long n = 0;
       if (!Count(v, 10, &n)) return false;
       o.status.creg = static_cast<int>(n);
       return true;
     }},
    {"--pin", "DIGITS", SimOptionGroup::kStatus,
     "the SIM card's PIN, 4 to 8 digits (default 2580), which AT+CPIN=\"...\" and "
     "AT+CLCK=\"SC\",... take; a wrong one costs an attempt",
     [](SimOptions& o, const std::string& v, std::string* hint) {
       if (v.size() < 4 || v.size() > 8 || v.find_first_not_of("0123456789") != std::string::npos) {
         *hint = "4 to 8 digits";
         return false;
       }
       o.status.pin = v;
       return true;
     }},
    {"--pin-attempts", "N", SimOptionGroup::kStatus,
     "the PIN attempts the card allows, 1..10 (default 3); at 0 left it wants its PUK, "
     "and the state file keeps what is left",
     [](SimOptions& o, const std::string& v, std::string*) {
       unsigned long n = 0;
       if (!Count(v, 10, &n) || n == 0) return false;
       o.status.pin_attempts = static_cast<unsigned>(n);
       return true;
     }},
    {"--pin-request", "on|off", SimOptionGroup::kStatus,
     "whether the card asks for its PIN at power-on (default on with --sim pin, else "
     "off); AT+CLCK=\"SC\",0|1,\"PIN\" switches it, and the state file keeps it across "
     "power cuts",
     [](SimOptions& o, const std::string& v, std::string* hint) {
       if (v != "on" && v != "off") {
         *hint = "on or off";
         return false;
       }
       o.status.pin_request = v == "on" ? 1 : 0;
       return true;
     }},
    {"--attempts-query", "cpinr|qpinc|huawei|none", SimOptionGroup::kStatus,
     "how the modem tells the PIN attempts left: AT+CPINR=\"SIM PIN\" (default), "
     "AT+QPINC=\"SC\", AT^CPIN? or not at all (each other form answers ERROR)",
     [](SimOptions& o, const std::string& v, std::string* hint) {
       using Form = Status::AttemptsForm;
       if (v == "cpinr") o.status.attempts_form = Form::kCpinr;
       else if (v == "qpinc") o.status.attempts_form = Form::kQpinc;
       else if (v == "huawei") o.status.attempts_form = Form::kHuawei;
       else if (v == "none") o.status.attempts_form = Form::kNone;
       else {
         *hint = "cpinr, qpinc, huawei or none";
         return false;
       }
       return true;
     }},
    {"--iccid", "DIGITS", SimOptionGroup::kStatus,
     "the card's ICCID as AT+CCID answers it (default 89490200001122334455)",
     [](SimOptions& o, const std::string& v, std::string*) {
       o.status.iccid = v;
       return !v.empty();
     }},
    {"--imsi", "DIGITS", SimOptionGroup::kStatus,
     "the answer to AT+CIMI once the card is ready (default 262019876543210)",
     [](SimOptions& o, const std::string& v, std::string*) {
       o.status.imsi = v;
       return !v.empty();
     }},
    {"--number", "TEXT", SimOptionGroup::kStatus,
     "the number AT+CNUM gives once the card is ready (default none stored: OK alone)",
     [](SimOptions& o, const std::string& v, std::string*) {
       o.status.number = v;
       return true;
     }},
    {"--operator", "NAME", SimOptionGroup::kStatus,
     "the operator AT+COPS? names once the card is ready (default Velmo Net)",
     [](SimOptions& o, const std::string& v, std::string*) {
       o.status.operator_name = v;
       return true;
     }},
    {"--access", "ACT", SimOptionGroup::kStatus,
     "the access technology AT+COPS? gives, 0..9: 0 GSM (default), 2 UTRAN, 7 E-UTRAN",
     [](SimOptions& o, const std::string& v, std::string*) {
       unsigned long n = 0;
       if (!Count(v, 9, &n)) return false;
       o.status.access = static_cast<int>(n);
       return true;
     }},
    {"--s0-needs-pin", nullptr, SimOptionGroup::kStatus,
     "ATS0=n answers +CME ERROR: SIM PIN required while the card waits for its PIN",
     [](SimOptions& o, const std::string&, std::string*) { return o.status.s0_needs_pin = true; }},
    {"--prefixed-answers", nullptr, SimOptionGroup::kStatus,
     "identity answers with their prefix and in quotes (+CGSN: \"4901...\"), +CSQ with "
     "three-digit numbers (+CSQ: 020,099)",
     [](SimOptions& o, const std::string&, std::string*) { return o.status.prefixed = true; }},

    {"--rate-stored", "amp-w|at-once|never", SimOptionGroup::kTraits,
     "when AT+IPR=n reaches the stored profile: with AT&W (default), at once (AT+IPR "
     "writes it to memory, and to the state file), or never: every power-on comes up at "
     "the factory rate",
     [](SimOptions& o, const std::string& v, std::string* hint) {
       using Store = ModemTraits::RateStore;
       if (v == "amp-w") o.traits.rate_store = Store::kByAmpW;
       else if (v == "at-once") o.traits.rate_store = Store::kAtOnce;
       else if (v == "never") o.traits.rate_store = Store::kNever;
       else {
         *hint = "amp-w, at-once or never";
         return false;
       }
       return true;
     }},
    {"--s0-not-stored", nullptr, SimOptionGroup::kTraits,
     "AT&W stores everything but S0: the modem powers on with S0 at 0",
     [](SimOptions& o, const std::string&, std::string*) {
       // Switches a trait off, so like --no-raw it cannot return its assignment.
       o.traits.s0_stored = false;
       return true;
     }},
    {"--amp-d-not-stored", nullptr, SimOptionGroup::kTraits,
     "AT&W stores everything but &D: the modem powers on with the &D of its stored "
     "profile (&D2 unless a state file says otherwise)",
     [](SimOptions& o, const std::string&, std::string*) {
       o.traits.amp_d_stored = false;
       return true;
     }},
    {"--atz-rate", "stored|keep|factory", SimOptionGroup::kTraits,
     "the line rate after ATZ: the stored profile's (default), the one in use (then only "
     "a restart shows a rate that was never stored), or the factory rate (a stored rate "
     "that an ATZ loses); a rate that changes changes after the OK",
     [](SimOptions& o, const std::string& v, std::string* hint) {
       using Atz = ModemTraits::AtzRate;
       if (v == "stored") o.traits.atz_rate = Atz::kStored;
       else if (v == "keep") o.traits.atz_rate = Atz::kKeep;
       else if (v == "factory") o.traits.atz_rate = Atz::kFactory;
       else {
         *hint = "stored, keep or factory";
         return false;
       }
       return true;
     }},
    {"--amp-f-rate", "keep|factory", SimOptionGroup::kTraits,
     "the line rate after AT&F: the one in use (default) or the factory rate, switched "
     "after the OK",
     [](SimOptions& o, const std::string& v, std::string* hint) {
       // Two words for one bool. The common return below is needed because the assignment for keep
       // is false, though the word is valid.
       if (v == "keep") o.traits.amp_f_resets_rate = false;
       else if (v == "factory") o.traits.amp_f_resets_rate = true;
       else {
         *hint = "keep or factory";
         return false;
       }
       return true;
     }},
    {"--autobaud", nullptr, SimOptionGroup::kTraits,
     "the factory rate is autobaud: at power-on (without a state file, or always with "
     "--rate-stored never) the modem hears every rate, takes the rate of the first A it "
     "hears and answers there from then on, and AT+IPR? reads 0; AT+IPR=0 is accepted "
     "(otherwise ERROR)",
     [](SimOptions& o, const std::string&, std::string*) { return o.traits.autobaud = true; }},
    {"--boot-ms", "MS", SimOptionGroup::kTraits,
     "after AT+CFUN=1,1 (answered first) and after a power cycle the modem hears nothing "
     "for MS milliseconds (default 2000) and sends no RING, then comes up with its stored "
     "profile",
     [](SimOptions& o, const std::string& v, std::string*) {
       // 0 is allowed and leaves no deaf time after a restart.
       return Millis(v, true, &o.traits.boot_ms);
     }},
    {"--boot", "rdy|sysstart|none", SimOptionGroup::kTraits,
     "what the modem sends once up, at its stored rate: RDY (default), ^SYSSTART, or "
     "nothing; in autobaud it knows no rate and sends nothing",
     [](SimOptions& o, const std::string& v, std::string* hint) {
       using Boot = ModemTraits::Boot;
       if (v == "rdy") o.traits.boot = Boot::kRdy;
       else if (v == "sysstart") o.traits.boot = Boot::kSysstart;
       else if (v == "none") o.traits.boot = Boot::kNone;
       else {
         *hint = "rdy, sysstart or none";
         return false;
       }
       return true;
     }},
    {"--amp-v", "one-line|several|none", SimOptionGroup::kTraits,
     "AT&V: the active and the stored profile, each on one line after its header "
     "(default); the active and two stored profiles (the second holding the factory "
     "settings), each over several lines; or ERROR",
     [](SimOptions& o, const std::string& v, std::string* hint) {
       using Layout = ModemTraits::ProfileLayout;
       if (v == "one-line") o.traits.profile_layout = Layout::kOneLine;
       else if (v == "several") o.traits.profile_layout = Layout::kSeveral;
       else if (v == "none") o.traits.profile_layout = Layout::kNone;
       else {
         *hint = "one-line, several or none";
         return false;
       }
       return true;
     }},
    {"--tight-framing", nullptr, SimOptionGroup::kTraits,
     "the lines of an answer each end in a single CR LF after the one that starts it "
     "(CR LF +CSQ: 20,99 CR LF OK CR LF) instead of each being framed by CR LF on both "
     "sides",
     [](SimOptions& o, const std::string&, std::string*) {
       return o.traits.tight_framing = true;
     }},
};

const SimOption* FindOption(const std::string& name) {
  for (const SimOption& option : kOptions)
    if (name == option.name || (option.short_name && name == option.short_name)) return &option;
  return nullptr;
}

const SimOptionGroupText kGroups[] = {
    {SimOptionGroup::kGeneral, "", ""},
    {SimOptionGroup::kFault, "Faults",
     "Each is off by default. CMD is a whole command line as the tool sends it, compared "
     "without case and spaces, such as AT&W or AT+IPR=9600."},
    {SimOptionGroup::kStatus, "What the modem reports",
     "Of itself and its surroundings: not faults, and not part of the stored profile."},
    {SimOptionGroup::kTraits, "How it keeps its settings",
     "How the modem's family keeps its settings over ATZ, AT&F and a restart; the "
     "defaults keep everything. The factory rate is --rate's (autobaud with --autobaud). "
     "SIGUSR1 cuts the power and gives it back: what the modem still had to send is lost, "
     "and it boots as after AT+CFUN=1,1. SIGUSR2 switches it off (it hears and sends "
     "nothing), and the next SIGUSR2 on again, booting as after a power cut."},
};

const char kHelpIntro[] =
    "A simulated GSM modem on a pseudo-terminal. Prints the slave's path as the first "
    "line on stdout, then answers AT commands on it; its transcript goes to stderr.";

// States the exit codes that main and Run return, so a change there must be made here too.
const char kHelpEnd[] =
    "Ends with status 0 on SIGTERM, SIGINT, SIGHUP, after a hang-up or (with "
    "--exit-on-stdin-eof) at the end of stdin, 1 on a runtime error, 2 on a bad option.";

// The help text's option column.
constexpr std::size_t kHelpColumn = 22;

}  // namespace

const char kSimUsage[] = "usage: velmo-modem-sim [options]\n";

// Hands out a copy, but its texts point to string literals, which last as long as the program.
std::vector<SimOptionGroupText> SimOptionGroups() {
  return {std::begin(kGroups), std::end(kGroups)};
}

std::vector<velmo::docs::OptionText> SimOptionTexts(SimOptionGroup group) {
  std::vector<velmo::docs::OptionText> out;
  for (const SimOption& option : kOptions)
    if (option.group == group) {
      std::string synopsis = option.short_name ? std::string(option.short_name) + ", " : "";
      synopsis += option.name;
      if (option.value) synopsis += std::string(" ") + option.value;
      out.push_back({synopsis, option.text});
    }
  return out;
}

std::string SimHelp() {
  std::string out = kSimUsage;
  out += velmo::docs::Wrap(kHelpIntro, 0);
  for (const SimOptionGroupText& group : kGroups) {
    out += "\n";
    // Looks at the first character of the title: for an empty one that is the terminating zero,
    // and the heading is left out.
    if (*group.title) out += velmo::docs::Wrap(std::string(group.title) + ". " + group.intro, 0);
    const auto options = SimOptionTexts(group.group);
    out += velmo::docs::PlainOptions(options.data(), options.size(), kHelpColumn);
  }
  out += "\n" + velmo::docs::Wrap(kHelpEnd, 0);
  return out;
}

// Works on a local copy and assigns *out at the very end, so on failure *out is unchanged and
// *error holds the reason. Options apply from left to right, so a repeated one with a single value
// keeps the last.
bool ParseSimOptions(const std::vector<std::string>& args, SimOptions* out,
                     std::string* error) {
  SimOptions o;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string name = args[i];
    std::string value;
    bool has_value = false;
    // Only the first '=' separates: "--error-at=AT+IPR=9600" gives the name --error-at and the
    // value AT+IPR=9600. Written as two arguments, the command is taken whole further down and not
    // split.
    const std::size_t eq = name.find('=');
    // An argument without leading dashes keeps its '=' and is reported in full as unknown.
    if (name.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      has_value = true;
    }
    const SimOption* option = FindOption(name);
    if (option == nullptr) {
      *error = "unknown option " + name;
      return false;
    }
    // Tests has_value and not the text, so that "--help=" with nothing behind it is refused as
    // well.
    if (option->value == nullptr && has_value) {
      *error = name + " takes no value";
      return false;
    }
    if (option->value != nullptr) {
      if (!has_value) {
        if (i + 1 >= args.size()) {
          *error = name + " needs a value";
          return false;
        }
        // Moves the index on, so the loop does not see the value as an option. Whatever follows is
        // taken, even if it begins with dashes: "--link --help" makes --help the path.
        value = args[++i];
      }
      // Catches both "--link=" and an empty argument after --link.
      if (value.empty()) {
        *error = name + " needs a value";
        return false;
      }
    }
    std::string hint;
    // The first bad value ends the parsing. Since --help only sets a flag, a bad option after it
    // still makes the whole command line fail.
    if (!option->apply(o, value, &hint)) {
      *error = "bad value \"" + value + "\" for " + name;
      if (!hint.empty()) *error += " (" + hint + ")";
      return false;
    }
  }
  // Done after the loop, because --rate may stand anywhere on the command line. Without --rate the
  // preset rate becomes the factory rate.
  o.traits.factory_rate = o.rate;
  *out = o;
  return true;
}

}  // namespace velmo::sim
