// The modem model on the scripted line, through the real connection and
// configuration run, on the virtual clock.
#include "scripted_modem.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/modem_config.h"
#include "recording_ui.h"
#include "serial/com_port.h"

namespace {

using velmo::sim::ModemFaults;
using velmo::sim::ModemProfile;
using Kind = CScriptedSerial::Record::Kind;
using velmo::test::RecordingUi;

// Without echo, the first line that a reader gets is the answer itself and not its own command.
ModemProfile EchoOff() {
  ModemProfile p;
  p.echo = false;
  return p;
}

TEST(ScriptedModem, LateAnswerIsGarbageAfterTheRateChanged) {
  // The modem answers 500 ms after the write; the port gives up at 300 ms
  // and reopens. Only at the modem's own rate may the answer be read.
  const struct {
    DWORD reopen_rate;
    DWORD length;
  } cases[] = {{9600, 2}, {19200, 0}};
  for (const auto& c : cases) {
    CScriptedSerial line;
    ModemFaults faults;
    faults.delay_ms = 500;
    velmo::sim::CScriptedModem modem(line, EchoOff(), faults);
    CComPort port(1, 9600, line);
    ASSERT_TRUE(port.Open());
    // Gives up 200 ms before the answer is due, so the answer is still on its way when the port
    // closes.
    EXPECT_FALSE(port.ExecCommand("AT", 300, 1));
    port.Close();
    // Open takes the rate from this member, so it has to change between Close and Open.
    port.m_nBaudRate = c.reopen_rate;
    ASSERT_TRUE(port.Open());
    char buffer[256] = {};
    // The length counts the text without its line ends, so 2 stands for "OK". At 19200 the same
    // bytes arrive garbled and form no line.
    EXPECT_EQ(port.ReadResponse(buffer, 1000), c.length) << c.reopen_rate;
    if (c.length) {
      EXPECT_STREQ(buffer, "OK");
    }
  }
}

TEST(ScriptedModem, RingsArriveOnTimeAndOnlyAtTheModemsRate) {
  ModemFaults faults;
  faults.ring_every_ms = 700;
  {
    CScriptedSerial line;
    velmo::sim::CScriptedModem modem(line, EchoOff(), faults);
    CComPort port(1, 9600, line);
    ASSERT_TRUE(port.Open());
    char buffer[256] = {};
    EXPECT_EQ(port.ReadResponse(buffer, 1000), 4u);
    EXPECT_STREQ(buffer, "RING");
    // The read ends when the ring arrives, not when its 1000 ms are up: the virtual clock stands
    // at 700, then at 1400 for the second ring.
    EXPECT_EQ(line.Now(), 700u);
    EXPECT_EQ(port.ReadResponse(buffer, 1000), 4u);
    EXPECT_EQ(line.Now(), 1400u);
  }
  {
    CScriptedSerial line;
    velmo::sim::CScriptedModem modem(line, EchoOff(), faults);
    CComPort port(1, 19200, line);
    ASSERT_TRUE(port.Open());
    // From 300 on: the garbled ring at 700 is no line start, and the wait
    // it restarted runs out at 1200, before the next ring.
    line.Pause(300);
    EXPECT_EQ(port.ReadResponse(nullptr, 500), 0u);
    EXPECT_EQ(line.Now(), 1200u);
  }
}

TEST(ScriptedModem, HangUpFailsTheLineAtOnce) {
  CScriptedSerial line;
  ModemFaults faults;
  faults.hangup_at = "AT&W";
  velmo::sim::CScriptedModem modem(line, EchoOff(), faults);
  CComPort port(1, 9600, line);
  ASSERT_TRUE(port.Open());
  // Shows that the line works before the hang-up, so that the failure that follows belongs to
  // AT&W.
  EXPECT_TRUE(port.ExecCommand("AT", 300, 1));
  const CScriptedSerial::Ms before = line.Now();
  EXPECT_FALSE(port.ExecCommand("AT&W", 4000, 2));
  // Reads that waited for an answer would have moved the clock by up to 4000 ms.
  EXPECT_EQ(line.Now(), before + 150) << "the reads waited for a dead line";
  EXPECT_FALSE(port.SendCommand("AT", 1000));
}

TEST(ScriptedModem, DripKeepsComingToAReaderThatNeverWrites) {
  CScriptedSerial line;
  ModemFaults faults;
  faults.drip_ms = 100;
  velmo::sim::CScriptedModem modem(line, EchoOff(), faults);
  CComPort port(1, 9600, line);
  ASSERT_TRUE(port.Open());
  EXPECT_TRUE(port.SendCommand("AT", 1000));  // heard by nobody
  // Well past the horizon of the rings, one byte every 100 ms still.
  unsigned bytes = 0;
  while (line.Now() < 60000) {
    unsigned char b = 0;
    // The 150 ms allowed are longer than the 100 ms between bytes, so a single missing byte fails
    // the read and stops the test.
    ASSERT_TRUE(port.ReadTimed(port.m_hPort, &b, 1, port.m_ov, 150))
        << "at " << line.Now();
    ASSERT_EQ(line.Now() % 100, 0u);
    ++bytes;
  }
  // 60000 ms at one byte per 100 ms make 600 bytes. The last arrives at 60000 and ends the loop.
  EXPECT_EQ(bytes, 600u);
}

// Takes the rates from the line's log in the order they were set. Repeats are kept, so a probe at
// 9600 followed by a target of 9600 gives two entries.
std::vector<DWORD> RatesSet(const CScriptedSerial& line) {
  std::vector<DWORD> rates;
  for (const auto& r : line.LogOf(Kind::kSetState)) rates.push_back(r.value);
  return rates;
}

TEST(ScriptedModem, ConfigurationRunSucceeds) {
  // The last entry of kProbeRates is not among the rates the run is expected to try.
  const std::vector<DWORD> probes(std::begin(velmo::config::kProbeRates),
                                  std::end(velmo::config::kProbeRates) - 1);
  const struct {
    const char* name;
    velmo::sim::Rate start_rate;
    // Position in the list of rates offered to the user: 0 is 2400, 1 is 4800 and 2 is 9600.
    int rate_index;
    DWORD target;
    std::size_t rates_probed;
    // A modem at 115200 answers the twelfth probe. Eleven silent rates at 920 ms make 10120, and
    // with the fixed 2050 the run takes 12170 ms.
    CScriptedSerial::Ms duration;  // the fixed pauses; 920 per silent rate
  } cases[] = {
      {"default modem", 9600, 2, 9600, 1, 2050},
      {"modem at 115200", 115200, 0, 2400, 12, 11 * 920 + 2050},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CScriptedSerial line;
    ModemProfile power_on;
    power_on.rate = c.start_rate;
    velmo::sim::CScriptedModem modem(line, power_on);
    RecordingUi ui(0, c.rate_index);
    RunModemConfiguration(ui, line);

    EXPECT_EQ(ui.Kinds(), std::vector<RecordingUi::Box>{RecordingUi::Box::kSuccess});
    // The probes up to and including the one that is answered, then the target rate.
    std::vector<DWORD> rates(probes.begin(), probes.begin() + c.rates_probed);
    rates.push_back(c.target);
    EXPECT_EQ(RatesSet(line), rates);
    // The model lists the commands it understood. The AT sent at the eleven wrong rates is
    // missing, so both cases expect the same list with a single AT.
    EXPECT_EQ(modem.Model().Commands(),
              (std::vector<std::string>{"AT", "AT&F", "AT+IPR=" + std::to_string(c.target),
                                        "ATE0", "AT&D0", "AT&S0", "ATS0=1", "ATS0?",
                                        "AT&W"}));
    // The whole profile is compared, so a run that changed and stored a setting beyond these five
    // would fail here.
    ModemProfile stored;
    stored.echo = false;
    stored.s0 = 1;
    stored.amp_d = 0;
    stored.amp_s = 0;
    stored.rate = c.target;
    EXPECT_EQ(modem.Model().Stored(), stored);
    EXPECT_EQ(line.Now(), c.duration);
  }
}

TEST(ScriptedModem, NextRunFindsTheModemAtTheRateItStored) {
  // Declared outside the block so that it outlives the first line and modem; it is all that passes
  // from one run to the next.
  ModemProfile stored;
  {
    CScriptedSerial line;
    velmo::sim::CScriptedModem modem(line);
    RecordingUi ui(0, 0);  // 2400
    RunModemConfiguration(ui, line);
    stored = modem.Model().Stored();
  }
  // Power cycled: the modem comes up with what it stored.
  CScriptedSerial line;
  velmo::sim::CScriptedModem modem(line, stored);
  RecordingUi ui(0, 1);  // 4800
  RunModemConfiguration(ui, line);
  EXPECT_EQ(ui.Kinds(), std::vector<RecordingUi::Box>{RecordingUi::Box::kSuccess});
  // The modem answers the third probe, 2400, which is where the first run left it. The final 4800
  // is the new target.
  EXPECT_EQ(RatesSet(line), (std::vector<DWORD>{9600, 19200, 2400, 4800}));
  EXPECT_EQ(modem.Model().Stored().rate, 4800u);
}

}  // namespace
