// The whole configuration run against a modem whose every answer, the user's
// selections and the platform's faults all come from the input.
//
// Input, in order:
//   u16   port list index + 2 (mod 260): -2 .. 257, so "none", COM1..COM255
//         and the index that wraps to port 0 are all reachable
//   byte  rate list index + 1 (mod 6): -1 .. 4
//   byte  faults: bit 0 GetState, 1 SetState, 2 SetTimeouts, 3 event
//         creation, 4 writes stall, 5 the device is missing; bit 6: a u16
//         follows whose low 12 bits refuse the probe rates at those
//         positions; bit 7: a u16 follows, reads fail from (value * 10) ms on
//   then one answer per line written, until the input ends (then silence):
//   byte  kind: bits 0-2 what (see Answer), bit 3 sent at another line rate
//         (arrives garbled), bits 4-7 ms between bytes
//   byte  gap code (CFuzzInput::GapMs) from the write to the first byte
//   [raw answers: a length byte and that many bytes]
//
// The modem gives up an answer it has not finished sending when the next
// command line arrives, as modems do: so every answer the run reads belongs
// to the command just sent or to one before it that it has already heard
// out, and a run may only end in success when the modem itself answered its
// AT&W with OK and its ATS0? with 1.
#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "config/modem_config.h"
#include "config/texts.h"
#include "fuzz_check.h"
#include "fuzz_input.h"
#include "recording_ui.h"
#include "scripted_serial.h"
#include "serial/port_texts.h"

namespace {

using Ms = CScriptedSerial::Ms;

class CFuzzModem : public IScriptedPeer {
 public:
  explicit CFuzzModem(CFuzzInput& in) : m_in(in) {}

  void OnWrite(CScriptedSerial& line, const std::string& bytes) override {
    line.DropFuture();
    std::string answer;
    if (!m_in.Empty()) {
      const std::uint8_t kind = m_in.Byte();
      const Ms gap = CFuzzInput::GapMs(m_in.Byte());
      answer = Answer(kind & 7, bytes);
      const Ms spacing = kind >> 4;
      const DWORD rate = line.CurrentRate();
      line.Feed(line.Now() + gap, answer, spacing, kind & 8 ? rate + 1 : rate);
      if (kind & 8) answer.clear();  // garbled: nothing the run can read
    }
    if (bytes == "AT&W\r") store_answer = answer;
    if (bytes == "ATS0?\r") s0_answer = answer;
  }

  // What the modem sent in answer to the last AT&W and ATS0?.
  std::string store_answer, s0_answer;

 private:
  std::string Answer(int what, const std::string& written) {
    switch (what) {
      case 0: return "";
      case 1: return "\r\nOK\r\n";
      case 2: return written + "\r\nOK\r\n";  // echo on
      case 3: return "\r\nERROR\r\n";
      case 4: return "\r\n1\r\n\r\nOK\r\n";  // S0 reads back as set
      case 5: return "\r\n000\r\n\r\nOK\r\n";
      case 6: return "\r\nok\r\n";
      default: return m_in.Bytes(m_in.Byte());
    }
  }

  CFuzzInput& m_in;
};

// Every text an error box may show for the chosen target rate.
std::set<std::string> ErrorTexts(DWORD rate) {
  std::set<std::string> texts = {
      velmo::config::kBadPort,  velmo::config::kBadRate,
      velmo::config::kNoModem,  velmo::config::kNoSim,
      velmo::serial::kOpen,       velmo::serial::kReadDcb,
      velmo::serial::kWriteDcb,   velmo::serial::kWriteTimeouts,
      velmo::serial::kCreateEvent};
  const std::string prefix = velmo::config::kNoAnswerPrefix;
  for (const char* command : {"AT&F", "ATE0", "AT&D0", "AT&S0", "ATS0?", "AT&W"})
    texts.insert(prefix + command);
  texts.insert(prefix + "AT+IPR=" + std::to_string(rate));
  return texts;
}

// Longest a run may take on the virtual clock: every wait of the connection
// ends by the run's limit, after which only its pauses still take time.
// Pauses: 30 x 150 around ExecCommand, 3 x 50 direct sends, 12 x 20 after
// probes, three purges of 100, 200 after AT+IPR, 1050 of recovery, 500.
constexpr Ms kPauseSum = 30 * 150 + 3 * 50 + 12 * 20 + 3 * 100 + 200 + 1050 + 500;
constexpr Ms kMaxRunMs = velmo::config::kRunLimitMs + kPauseSum;
static_assert(kMaxRunMs <= 120000, "a run ends within two minutes");

// Whether the modem sent a line that reads as `text`, the way the run keeps a
// line: after a CR LF, spaces and empty lines passed over, LFs inside the
// line dropped, up to its CR; and compared as a C string, so the text ends at
// its first NUL. The dialog has always compared its lines so: a modem that
// pads "OK" with NULs before the CR has said OK.
bool HasLine(const std::string& answer, const char* text) {
  for (std::size_t at = answer.find("\r\n"); at != std::string::npos;
       at = answer.find("\r\n", at + 1)) {
    std::size_t i = at + 2;
    while (i < answer.size() && answer[i] == ' ') ++i;
    std::string line;
    for (; i < answer.size() && line.size() < 255; ++i) {
      const char c = answer[i];
      if (c == '\r' && !line.empty()) break;
      if (c == '\r' || c == '\n') continue;
      line += c;
    }
    if (i == answer.size() && line.size() < 255) break;  // the line never ended
    if (line.c_str() == std::string(text)) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  CFuzzInput in(data, size);
  const int port_index = in.U16() % 260 - 2;
  const int rate_index = in.Byte() % 6 - 1;

  CScriptedSerial line;
  const std::uint8_t faults = in.Byte();
  line.faults.get_state = faults & 1;
  line.faults.set_state = faults & 2;
  line.faults.set_timeouts = faults & 4;
  line.faults.create_event = faults & 8;
  line.faults.write_stalls = faults & 16;
  if (faults & 32) {
    const BYTE n = velmo::config::PortFromSelection(port_index);
    line.faults.missing_devices = {"COM" + std::to_string(n),
                                   "\\\\.\\COM" + std::to_string(n)};
  }
  if (faults & 64) {
    const unsigned mask = in.U16();
    for (int i = 0; i < 12; ++i)
      if (mask & 1u << i) line.faults.refused_rates.insert(velmo::config::kProbeRates[i]);
  }
  if (faults & 128) line.faults.hangup_at = in.U16() * 10ull;

  CFuzzModem modem(in);
  line.SetPeer(&modem);
  velmo::test::RecordingUi ui(port_index, rate_index);

  RunModemConfiguration(ui, line);

  // The cursor only as +1 and -1, never below 0, and no box under it.
  FUZZ_CHECK(!ui.Misused());
  using Box = velmo::test::RecordingUi::Box;
  const std::vector<Box> boxes = ui.Kinds();
  const bool one_error = boxes == std::vector<Box>{Box::kError};
  const bool success = boxes == std::vector<Box>{Box::kSuccess} ||
                       boxes == std::vector<Box>{Box::kAdvisory, Box::kSuccess};
  FUZZ_CHECK(one_error || success);
  const std::string error_text = one_error ? ui.boxes[0].text : std::string();
  if (one_error)
    FUZZ_CHECK(ErrorTexts(velmo::config::RateFromSelection(rate_index))
                   .count(error_text) == 1);
  // A selection error is found before any port is touched.
  if (error_text == velmo::config::kBadPort || error_text == velmo::config::kBadRate)
    FUZZ_CHECK(line.Log().empty());

  // Success only on the modem's own word.
  if (success) {
    FUZZ_CHECK(HasLine(modem.store_answer, "OK") || HasLine(modem.store_answer, "ok"));
    FUZZ_CHECK(modem.s0_answer.find('1') != std::string::npos);
  }

  FUZZ_CHECK(ui.Cursor() == 0);
  FUZZ_CHECK(line.LiveHandles() == 0);
  FUZZ_CHECK(line.Now() <= kMaxRunMs);
  return 0;
}
