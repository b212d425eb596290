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
#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "config/modem_config.h"
#include "config/texts.h"
#include "fuzz_check.h"
#include "fuzz_input.h"
#include "scripted_serial.h"
#include "serial/port_texts.h"
#include "serial/response_framer.h"

namespace {

using Ms = CScriptedSerial::Ms;

class CFuzzModem : public IScriptedPeer {
 public:
  explicit CFuzzModem(CFuzzInput& in) : m_in(in) {}

  void OnWrite(CScriptedSerial& line, const std::string& bytes) override {
    if (m_in.Empty()) return;
    const std::uint8_t kind = m_in.Byte();
    const Ms gap = CFuzzInput::GapMs(m_in.Byte());
    const std::string answer = Answer(kind & 7, bytes);
    const Ms spacing = kind >> 4;
    const DWORD rate = line.CurrentRate();
    line.Feed(line.Now() + gap, answer, spacing, kind & 8 ? rate + 1 : rate);
  }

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

// Records what the run shows, and checks the wait cursor as it goes.
class CRecordingUi : public IConfigUi {
 public:
  enum class Box { kError, kAdvisory, kSuccess };

  CRecordingUi(int port, int rate) : m_port(port), m_rate(rate) {}

  int GetPortSelection() override { return m_port; }
  int GetRateSelection() override { return m_rate; }
  void DoWaitCursor(int code) override {
    FUZZ_CHECK(code == 1 || code == -1);
    m_cursor += code;
    FUZZ_CHECK(m_cursor >= 0);
  }
  void ShowError(const std::string& text) override { Show(Box::kError, text); }
  void ShowAdvisory(const std::string& text) override {
    Show(Box::kAdvisory, text);
  }
  void ShowSuccess(const std::string& text) override {
    Show(Box::kSuccess, text);
  }

  int cursor() const { return m_cursor; }
  std::vector<Box> boxes;
  std::string error_text;

 private:
  void Show(Box box, const std::string& text) {
    FUZZ_CHECK(m_cursor == 0);
    boxes.push_back(box);
    if (box == Box::kError) error_text = text;
  }

  int m_port, m_rate;
  int m_cursor = 0;
};

// Every text an error box may show for the chosen target rate.
std::set<std::string> ErrorTexts(DWORD rate) {
  std::set<std::string> texts = {
      config_text::kBadPort,  config_text::kBadRate,
      config_text::kNoModem,  config_text::kNoSim,
      port_text::kOpen,       port_text::kReadDcb,
      port_text::kWriteDcb,   port_text::kWriteTimeouts,
      port_text::kCreateEvent};
  const std::string prefix = config_text::kNoAnswerPrefix;
  for (const char* command : {"AT&F", "ATE0", "AT&D0", "AT&S0", "ATS0?", "AT&W"})
    texts.insert(prefix + command);
  texts.insert(prefix + "AT+IPR=" + std::to_string(rate));
  return texts;
}

// Longest a run may take on the virtual clock. A ReadResponse reads at most
// kMaxSkippedBytes + 257 bytes, each waiting at most max(time-out, 1000) ms.
// The reads of a run, by command: 24 probe "AT" (300 -> 1000 per byte),
// AT&F 2 x 3000, AT+IPR, ATE0 and AT&D0 2 x 1000 each, AT&S0 and ATS0? 1000
// each, ATS0=1 5000, AT&W 2 x 4000.
constexpr Ms kMaxReadsPerLine = CResponseFramer::kMaxSkippedBytes + 257;
constexpr Ms kPerByteWaitSum = 24 * 1000 + 2 * 3000 + 3 * 2 * 1000 +
                               2 * 1000 + 5000 + 2 * 4000;
// Writes: 30 through ExecCommand at 5000, three direct ones at 1000.
constexpr Ms kWriteWaitSum = 30 * 5000 + 3 * 1000;
// Pauses: 30 x 150 around ExecCommand, 3 x 50 direct sends, 12 x 20 after
// probes, three purges of 100, 200 after AT+IPR, 1050 of recovery, 500.
constexpr Ms kPauseSum = 30 * 150 + 3 * 50 + 12 * 20 + 3 * 100 + 200 + 1050 + 500;
constexpr Ms kMaxRunMs = kMaxReadsPerLine * kPerByteWaitSum + kWriteWaitSum + kPauseSum;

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
    const BYTE n = modem_config::PortFromSelection(port_index);
    line.faults.missing_devices = {"COM" + std::to_string(n),
                                   "\\\\.\\COM" + std::to_string(n)};
  }
  if (faults & 64) {
    const unsigned mask = in.U16();
    for (int i = 0; i < 12; ++i)
      if (mask & 1u << i) line.faults.refused_rates.insert(modem_config::kProbeRates[i]);
  }
  if (faults & 128) line.faults.hangup_at = in.U16() * 10ull;

  CFuzzModem modem(in);
  line.SetPeer(&modem);
  CRecordingUi ui(port_index, rate_index);

  RunModemConfiguration(ui, line);

  using Box = CRecordingUi::Box;
  const std::vector<Box>& boxes = ui.boxes;
  const bool one_error = boxes == std::vector<Box>{Box::kError};
  const bool success = boxes == std::vector<Box>{Box::kSuccess} ||
                       boxes == std::vector<Box>{Box::kAdvisory, Box::kSuccess};
  FUZZ_CHECK(one_error || success);
  if (one_error)
    FUZZ_CHECK(ErrorTexts(modem_config::RateFromSelection(rate_index))
                   .count(ui.error_text) == 1);
  // A selection error is found before any port is touched.
  if (ui.error_text == config_text::kBadPort || ui.error_text == config_text::kBadRate)
    FUZZ_CHECK(line.Log().empty());

  FUZZ_CHECK(ui.cursor() == 0);
  FUZZ_CHECK(line.LiveHandles() == 0);
  FUZZ_CHECK(line.Now() <= kMaxRunMs);
  return 0;
}
