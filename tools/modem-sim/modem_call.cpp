// The model's calls: what the network brings and what the timers do. The
// commands themselves (D, A, H, O, +CRC) sit with the others in
// modem_model.cpp.
#include <cctype>

#include "modem_model.h"

namespace velmo::sim {

using Phase = CallState::Phase;

// Letters, spaces and the leading + all fall away, so "+49170" gives "49170". A 00 prefix stays,
// and "0049170" is a different number from "+49170".
std::string RoutedDigits(const std::string& number) {
  std::string digits;
  for (unsigned char c : number)
    if (std::isdigit(c) || c == '*' || c == '#') digits += static_cast<char>(c);
  return digits;
}

// Reads the digits at the front of the setting and stops at the first other character: "7,0,1"
// gives speed 7 and so 9600. Text without a leading digit gives 0, like a speed not in the table.
Rate BearerRate(const std::string& cbst) {
  unsigned speed = 0;
  std::size_t i = 0;
  for (; i < cbst.size() && std::isdigit(static_cast<unsigned char>(cbst[i])); ++i)
    speed = speed * 10 + static_cast<unsigned>(cbst[i] - '0');
  if (i == 0) return 0;
  // 27.007's speeds: V.22bis/V.32/V.34 and their V.110 twins.
  switch (speed) {
    case 4: case 68: return 2400;
    case 6: case 70: return 4800;
    case 7: case 12: case 71: return 9600;
    case 14: case 75: return 14400;
    case 79: return 19200;
    case 80: return 28800;
    case 81: return 38400;
    default: return 0;
  }
}

// In numeric mode "CONNECT 9600" is cut at its first space to match CONNECT and answers 1, so the
// rate is lost. The other results are compared whole, and a text not listed answers 4.
std::string CModemModel::CallResult(const std::string& text) const {
  if (active_.verbose) return Framed(text);
  // Numeric codes as V.250 numbers them.
  const std::string word = text.substr(0, text.find(' '));
  const char* code = word == "CONNECT" ? "1"
                     : text == "NO CARRIER" ? "3"
                     : text == "BUSY"       ? "7"
                     : text == "NO ANSWER"  ? "8"
                     : text == "OK"         ? "0"
                                            : "4";
  return std::string(code) + "\r";
}

std::string CModemModel::CallRing() const {
  if (call_.crc == 0) return Ring();
  return Framed(call_.voice ? "+CRING: VOICE" : "+CRING: REL ASYNC");
}

// Clears the whole call, a result still due included, but carries crc over because it is a setting
// and not part of the call. tell_network is false when the news came from the network, which then
// needs no hang-up signal.
void CModemModel::EndCall(Ms, bool tell_network) {
  if (call_.phase == Phase::kIdle) return;
  if (tell_network) call_signals_.push_back({CallSignal::Kind::kHangUp, {}, false, 0, {}});
  const unsigned crc = call_.crc;
  call_ = CallState{};
  call_.crc = crc;
}

CallOffer CModemModel::OfferCall(Ms now, bool voice, Rate rate) {
  SettleRate(now);
  if (!network_.coverage || card_.sim != ModemStatus::Sim::kReady || Booting(now) ||
      hung_up_ || silent_)
    return CallOffer::kUnreachable;
  if (network_.busy || call_.phase != Phase::kIdle) return CallOffer::kBusy;
  call_.phase = Phase::kRinging;
  call_.voice = voice || !network_.data_service;
  call_.rate = rate;
  // The first ring is due at once, so the next CallTick sends it without waiting a ring period.
  call_.since = call_.next_ring = now;
  call_.rings = 0;
  return CallOffer::kRings;
}

std::vector<Emission> CModemModel::CallAnswered(Ms now, bool voice) {
  SettleRate(now);
  std::vector<Emission> out;
  if (call_.phase != Phase::kDialling) return out;
  if (voice != call_.voice) {
    // A data call the far end took as a voice call: no bearer to connect.
    EndCall(now, true);
    out.push_back({0, CallResult("NO CARRIER"), RateAt(now)});
    return out;
  }
  // The guard time before +++ is counted from the connection until the terminal sends its first
  // byte.
  call_.since = call_.last_rx = now;
  if (voice) {
    call_.phase = Phase::kVoice;
    return out;
  }
  call_.phase = Phase::kOnline;
  out.push_back({0, CallResult("CONNECT " + std::to_string(call_.rate)), RateAt(now)});
  return out;
}

std::vector<Emission> CModemModel::CallEnded(Ms now, CallEnd why) {
  SettleRate(now);
  std::vector<Emission> out;
  // Read before EndCall, which puts the phase back to idle. BUSY makes sense only while dialling;
  // a call that was up ends with NO CARRIER whatever the reason.
  const Phase phase = call_.phase;
  if (phase == Phase::kIdle) return out;
  EndCall(now, false);
  if (phase == Phase::kRinging) return out;  // the caller gave up: the rings stop
  const bool busy = why == CallEnd::kBusy && phase == Phase::kDialling;
  out.push_back({0, CallResult(busy ? "BUSY" : "NO CARRIER"), RateAt(now)});
  return out;
}

std::vector<Emission> CModemModel::CallData(Ms now, const std::string& bytes) {
  SettleRate(now);
  std::vector<Emission> out;
  // Escaped to commands, the far end's bytes are not shown.
  if (call_.phase == Phase::kOnline && !bytes.empty()) out.push_back({0, bytes, RateAt(now)});
  return out;
}

// With a guard of 1000 and the last byte at 5000, +++ arriving at 6200 sets escape_at to 7200,
// when CallTick answers OK. The pluses go to the far end too, as bytes are passed on unfiltered.
std::vector<Emission> CModemModel::OnlineReceive(Ms now, const std::string& bytes) {
  const Ms guard = network_.guard_ms;
  for (char c : bytes) {
    if (call_.escape_at) {
      // Anything within the guard time after +++ is data after all.
      call_.escape_at = 0;
      call_.pluses = 0;
    }
    // Only the first plus needs the silence before it; the next ones merely have to follow with no
    // other byte between.
    if (c == '+' && (call_.pluses > 0 || now - call_.last_rx >= guard)) {
      if (++call_.pluses == 3) call_.escape_at = now + guard;
    } else {
      call_.pluses = 0;
    }
    call_.last_rx = now;
  }
  if (!bytes.empty()) call_signals_.push_back({CallSignal::Kind::kData, {}, false, 0, bytes});
  return {};
}

std::vector<Emission> CModemModel::CallTick(Ms now) {
  SettleRate(now);
  std::vector<Emission> out;
  const Rate rate = RateAt(now);
  if (call_.result_at && now >= call_.result_at) {
    out.push_back({0, CallResult(call_.result), rate});
    call_.result_at = 0;
    call_.result.clear();
  }
  switch (call_.phase) {
    case Phase::kOnline:
      if (call_.escape_at && now >= call_.escape_at) {
        call_.phase = Phase::kOnlineCommand;
        call_.escape_at = 0;
        call_.pluses = 0;
        out.push_back({0, CallResult("OK"), rate});
      }
      break;
    case Phase::kRinging:
      // A late tick makes up for missed rings: with next_ring at 1000 and a period of 2000, a tick
      // at 5000 sends three. Testing the phase again stops the rings once auto-answer has taken
      // the call.
      while (call_.phase == Phase::kRinging && now >= call_.next_ring) {
        out.push_back({0, CallRing(), rate});
        ++call_.rings;
        call_.next_ring += network_.ring_period_ms;
        if (network_.auto_answer && !call_.voice && active_.s0 > 0 &&
            faults_.no_sim == ModemFaults::NoSim::kNone && call_.rings >= active_.s0) {
          call_signals_.push_back({CallSignal::Kind::kAnswer, {}, false, call_.rate, {}});
          call_.phase = Phase::kOnline;
          call_.since = call_.last_rx = now;
          out.push_back({0, CallResult("CONNECT " + std::to_string(call_.rate)), rate});
        }
      }
      break;
    case Phase::kDialling:
      if (now >= call_.since + network_.no_answer_ms) {
        EndCall(now, true);
        out.push_back({0, CallResult("NO CARRIER"), rate});
      }
      break;
    default:
      break;
  }
  return out;
}

// Has to name the same deadlines that CallTick acts on; a timer added to one and not the other
// would fire late or not at all. kNever means that nothing is pending.
Ms CModemModel::NextCallTick() const {
  Ms next = call_.result_at ? call_.result_at : kNever;
  auto sooner = [&next](Ms at) {
    if (at < next) next = at;
  };
  if (call_.phase == Phase::kOnline && call_.escape_at) sooner(call_.escape_at);
  if (call_.phase == Phase::kRinging) sooner(call_.next_ring);
  if (call_.phase == Phase::kDialling) sooner(call_.since + network_.no_answer_ms);
  return next;
}

// The swap empties the queue, so a signal is handed out once and in the order it was raised.
std::vector<CallSignal> CModemModel::TakeCallSignals() {
  std::vector<CallSignal> out;
  out.swap(call_signals_);
  return out;
}

}  // namespace velmo::sim
