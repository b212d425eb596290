#include "sim_options.h"

#include "decimal.h"

#include <cstdlib>

const char kSimUsage[] =
    "usage: velmo-modem-sim [options]\n"
    "A simulated GSM modem on a pseudo-terminal. Prints the slave's path as\n"
    "the first line on stdout, then answers AT commands on it; its transcript\n"
    "goes to stderr.\n"
    "\n"
    "  --rate N            line rate at power-on (default 9600); a state file\n"
    "                      that exists overrides it\n"
    "  --link PATH         symlink PATH to the slave (removed at exit)\n"
    "  --state FILE        load the stored profile from FILE, save it on AT&W\n"
    "  --no-raw            leave the slave's terminal settings as they come\n"
    "  --exit-on-stdin-eof end when stdin reaches end of file\n"
    "  --power-cycle PID   run no modem: cut the power of the simulator running\n"
    "                      as PID, which boots again from its stored profile\n"
    "                      (the same as sending it SIGUSR1)\n"
    "  --help              this text\n"
    "\n"
    "Faults (CMD is a whole command line such as AT&W, without case or spaces):\n"
    "  --every-second-at   answer only every second bare AT\n"
    "  --no-sim ok|error   no SIM: ATS0? reads 000, ATS0=n answers OK or ERROR\n"
    "  --amp-s0 error|lowercase\n"
    "                      answer AT&S0 with ERROR, or with \"ok\"\n"
    "  --s0-set-unanswered no result code for a command line that sets S0\n"
    "  --refuse-ipr        answer AT+IPR=n with ERROR\n"
    "  --ring-every MS     send RING every MS milliseconds\n"
    "  --delay MS          wait MS milliseconds before every answer\n"
    "  --noise-at CMD      answer CMD with noise: bytes without CR or LF\n"
    "  --noise-bytes N     length of the noise (default 64)\n"
    "  --noise-gap MS      milliseconds between noise bytes (default 5)\n"
    "  --silent-at CMD     answer nothing from CMD on\n"
    "  --hangup-at CMD     on CMD, close the pseudo-terminal and exit\n"
    "  --query-error       ERROR to AT+CGMI +CGMM +CGMR +CGSN +CPIN? +CSQ +CREG?\n"
    "                      &V and I\n"
    "  --late-final MS     the result code after information lines comes MS ms\n"
    "                      after them\n"
    "  --drip MS           answer nothing; send one noise byte every MS ms\n"
    "  --xoff-noise        CR and LF read at a wrong rate arrive as XOFF (0x13)\n"
    "  --ring-before CMD   send a RING line just before the answer to CMD\n"
    "  --error-at CMD      answer CMD with ERROR (may be given more than once)\n"
    "\n"
    "What the modem reports of itself and its surroundings:\n"
    "  --manufacturer S, --model S, --revision S, --imei S\n"
    "                      answers to AT+CGMI, +CGMM, +CGMR, +CGSN\n"
    "  --sim ready|pin|puk|absent\n"
    "                      the SIM card, as AT+CPIN? reports it (default ready)\n"
    "  --cme-style numeric|verbose|plain\n"
    "                      a missing card as +CME ERROR: 10, +CME ERROR: SIM not\n"
    "                      inserted, or ERROR (default numeric)\n"
    "  --csq RSSI[,BER]    AT+CSQ's answer (default 20,99)\n"
    "  --creg STAT         AT+CREG?'s <stat> (default 1 with a ready SIM, else 0)\n"
    "  --prefixed-answers  +CGSN: \"...\" style identity, +CSQ: 020,099\n"
    "\n"
    "How the modem keeps its settings and restarts (its family's ways):\n"
    "  --rate-stored amp-w|at-once|never\n"
    "                      AT+IPR=n reaches the stored profile with AT&W\n"
    "                      (default), at once, or never (every power-on at the\n"
    "                      factory rate, --rate's)\n"
    "  --s0-not-stored     AT&W leaves S0 out: it powers on at 0\n"
    "  --atz-rate stored|keep|factory\n"
    "                      the line rate after ATZ: the stored one (default),\n"
    "                      the one in use, or the factory rate\n"
    "  --amp-f-rate keep|factory\n"
    "                      the line rate after AT&F (default keep)\n"
    "  --autobaud          the factory rate is autobaud: at power-on without a\n"
    "                      state file it answers at any rate until the first AT\n"
    "                      and AT+IPR? reads 0; AT+IPR=0 is accepted\n"
    "  --boot-ms MS        AT+CFUN=1,1 and a power cycle: deaf for MS ms\n"
    "                      (default 2000), then the stored profile\n"
    "  --boot rdy|sysstart|none\n"
    "                      announced once booted: RDY (default), ^SYSSTART, or\n"
    "                      nothing; never in autobaud\n"
    "  --amp-v one-line|several|none\n"
    "                      AT&V: each profile on one line (default), the active\n"
    "                      and two stored profiles over several lines, or ERROR\n"
    "\n"
    "SIGUSR1 cuts the power and gives it back: what was to be sent is lost,\n"
    "and the modem boots as after AT+CFUN=1,1.\n"
    "\n"
    "Ends with status 0 on SIGTERM, SIGINT or after a hang-up, 1 on a runtime\n"
    "error, 2 on a bad option.\n";

bool ParseSimOptions(const std::vector<std::string>& args, SimOptions* out,
                     std::string* error) {
  SimOptions o;
  using Faults = modem_sim::ModemFaults;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string name = args[i];
    std::string value;
    bool has_value = false;
    const std::size_t eq = name.find('=');
    if (name.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      has_value = true;
    }
    // Flags take no value.
    bool* flag = nullptr;
    bool flag_value = true;
    if (name == "--help") flag = &o.help;
    else if (name == "--no-raw") flag = &o.raw, flag_value = false;
    else if (name == "--exit-on-stdin-eof") flag = &o.exit_on_stdin_eof;
    else if (name == "--every-second-at") flag = &o.faults.every_second_at;
    else if (name == "--s0-set-unanswered") flag = &o.faults.s0_set_unanswered;
    else if (name == "--refuse-ipr") flag = &o.faults.refuse_ipr;
    else if (name == "--query-error") flag = &o.faults.query_error;
    else if (name == "--xoff-noise") flag = &o.faults.xoff_noise;
    else if (name == "--prefixed-answers") flag = &o.status.prefixed;
    else if (name == "--s0-not-stored") flag = &o.traits.s0_stored, flag_value = false;
    else if (name == "--autobaud") flag = &o.traits.autobaud;
    if (flag) {
      if (has_value) {
        *error = name + " takes no value";
        return false;
      }
      *flag = flag_value;
      continue;
    }

    static const char* const kWithValue[] = {
        "--rate",      "--link",        "--state",      "--no-sim",
        "--amp-s0",    "--ring-every",  "--delay",      "--noise-at",
        "--noise-bytes", "--noise-gap", "--silent-at",  "--hangup-at",
        "--late-final", "--drip",       "--ring-before", "--manufacturer",
        "--model",     "--revision",    "--imei",       "--sim",
        "--cme-style", "--csq",         "--creg",       "--rate-stored",
        "--atz-rate",  "--amp-f-rate",  "--boot-ms",    "--boot",
        "--amp-v",     "--error-at",    "--power-cycle"};
    bool known = false;
    for (const char* k : kWithValue) known = known || name == k;
    if (!known) {
      *error = "unknown option " + name;
      return false;
    }
    if (!has_value) {
      if (i + 1 >= args.size()) {
        *error = name + " needs a value";
        return false;
      }
      value = args[++i];
    }
    if (value.empty()) {
      *error = name + " needs a value";
      return false;
    }

    unsigned long n = 0;
    const std::string bad = "bad value \"" + value + "\" for " + name;
    auto count = [&](unsigned long max) {
      if (modem_sim::ParseDecimal(value, max, &n)) return true;
      *error = bad;
      return false;
    };
    if (name == "--rate") {
      if (!count(115200) || !modem_sim::IsSupportedRate(n)) {
        *error = bad + " (one of 300 600 1200 2400 4800 9600 14400 19200 "
                       "28800 38400 57600 115200)";
        return false;
      }
      o.rate = static_cast<modem_sim::Rate>(n);
    } else if (name == "--link") {
      o.link = value;
    } else if (name == "--state") {
      o.state = value;
    } else if (name == "--no-sim") {
      if (value == "ok") o.faults.no_sim = Faults::NoSim::kSetOk;
      else if (value == "error") o.faults.no_sim = Faults::NoSim::kSetError;
      else {
        *error = bad + " (ok or error)";
        return false;
      }
    } else if (name == "--amp-s0") {
      if (value == "error") o.faults.amp_s = Faults::AmpS::kError;
      else if (value == "lowercase") o.faults.amp_s = Faults::AmpS::kLowercaseOk;
      else {
        *error = bad + " (error or lowercase)";
        return false;
      }
    } else if (name == "--ring-every") {
      if (!count(3600000) || n == 0) {
        *error = bad;
        return false;
      }
      o.faults.ring_every_ms = n;
    } else if (name == "--delay") {
      if (!count(3600000)) return false;
      o.faults.delay_ms = n;
    } else if (name == "--noise-bytes") {
      if (!count(100000)) return false;
      o.faults.noise_bytes = static_cast<unsigned>(n);
    } else if (name == "--noise-gap") {
      if (!count(60000)) return false;
      o.faults.noise_gap_ms = n;
    } else if (name == "--late-final") {
      if (!count(3600000)) return false;
      o.faults.late_final_ms = n;
    } else if (name == "--drip") {
      if (!count(3600000) || n == 0) {
        *error = bad;
        return false;
      }
      o.faults.drip_ms = n;
    } else if (name == "--manufacturer") {
      o.status.manufacturer = value;
    } else if (name == "--model") {
      o.status.model = value;
    } else if (name == "--revision") {
      o.status.revision = value;
    } else if (name == "--imei") {
      o.status.imei = value;
    } else if (name == "--sim") {
      using Sim = modem_sim::ModemStatus::Sim;
      if (value == "ready") o.status.sim = Sim::kReady;
      else if (value == "pin") o.status.sim = Sim::kPin;
      else if (value == "puk") o.status.sim = Sim::kPuk;
      else if (value == "absent") o.status.sim = Sim::kAbsent;
      else {
        *error = bad + " (ready, pin, puk or absent)";
        return false;
      }
    } else if (name == "--cme-style") {
      using Style = modem_sim::ModemStatus::CmeStyle;
      if (value == "numeric") o.status.cme_style = Style::kNumeric;
      else if (value == "verbose") o.status.cme_style = Style::kVerbose;
      else if (value == "plain") o.status.cme_style = Style::kPlain;
      else {
        *error = bad + " (numeric, verbose or plain)";
        return false;
      }
    } else if (name == "--csq") {
      const std::size_t comma = value.find(',');
      unsigned long rssi = 0, ber = 99;
      const bool ok =
          modem_sim::ParseDecimal(value.substr(0, comma), 99, &rssi) &&
          (comma == std::string::npos ||
           modem_sim::ParseDecimal(value.substr(comma + 1), 99, &ber));
      if (!ok) {
        *error = bad + " (RSSI or RSSI,BER, each 0..99)";
        return false;
      }
      o.status.rssi = static_cast<unsigned>(rssi);
      o.status.ber = static_cast<unsigned>(ber);
    } else if (name == "--creg") {
      if (!count(10)) return false;
      o.status.creg = static_cast<int>(n);
    } else if (name == "--rate-stored" || name == "--atz-rate" ||
               name == "--amp-f-rate" || name == "--boot" || name == "--amp-v") {
      using T = modem_sim::ModemTraits;
      const struct {
        const char* option;
        const char* value;
        void (*set)(T&);
      } kChoices[] = {
          {"--rate-stored", "amp-w", [](T& t) { t.rate_store = T::RateStore::kByAmpW; }},
          {"--rate-stored", "at-once", [](T& t) { t.rate_store = T::RateStore::kAtOnce; }},
          {"--rate-stored", "never", [](T& t) { t.rate_store = T::RateStore::kNever; }},
          {"--atz-rate", "stored", [](T& t) { t.atz_rate = T::AtzRate::kStored; }},
          {"--atz-rate", "keep", [](T& t) { t.atz_rate = T::AtzRate::kKeep; }},
          {"--atz-rate", "factory", [](T& t) { t.atz_rate = T::AtzRate::kFactory; }},
          {"--amp-f-rate", "keep", [](T& t) { t.amp_f_resets_rate = false; }},
          {"--amp-f-rate", "factory", [](T& t) { t.amp_f_resets_rate = true; }},
          {"--boot", "rdy", [](T& t) { t.boot = T::Boot::kRdy; }},
          {"--boot", "sysstart", [](T& t) { t.boot = T::Boot::kSysstart; }},
          {"--boot", "none", [](T& t) { t.boot = T::Boot::kNone; }},
          {"--amp-v", "one-line", [](T& t) { t.profile_layout = T::ProfileLayout::kOneLine; }},
          {"--amp-v", "several", [](T& t) { t.profile_layout = T::ProfileLayout::kSeveral; }},
          {"--amp-v", "none", [](T& t) { t.profile_layout = T::ProfileLayout::kNone; }},
      };
      bool chosen = false;
      std::string allowed;
      for (const auto& c : kChoices) {
        if (name != c.option) continue;
        allowed += std::string(allowed.empty() ? "" : ", ") + c.value;
        if (value == c.value) {
          c.set(o.traits);
          chosen = true;
        }
      }
      if (!chosen) {
        *error = bad + " (" + allowed + ")";
        return false;
      }
    } else if (name == "--boot-ms") {
      if (!count(3600000)) return false;
      o.traits.boot_ms = n;
    } else if (name == "--power-cycle") {
      if (!count(999999999) || n == 0) {
        *error = bad + " (a process id)";
        return false;
      }
      o.power_cycle_pid = static_cast<long>(n);
    } else {
      if (value.size() < 2 || (value.compare(0, 2, "AT") != 0 &&
                               value.compare(0, 2, "at") != 0)) {
        *error = bad + " (a command line such as AT&W)";
        return false;
      }
      if (name == "--error-at") {
        o.faults.error_at.push_back(value);
        continue;
      }
      std::string& target = name == "--noise-at"    ? o.faults.noise_at
                            : name == "--silent-at" ? o.faults.silent_at
                            : name == "--ring-before" ? o.faults.ring_before
                                                    : o.faults.hangup_at;
      target = value;
    }
  }
  o.traits.factory_rate = o.rate;
  *out = o;
  return true;
}
