// The DCB <-> termios2 mapping on tables of line settings.
#include "serial/termios_mapping.h"

#include <sys/ioctl.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using namespace velmo::serial;

// Zeroing first leaves flow control and parity checking off; the With... helpers below switch on
// what a case needs.
DCB Dcb(DWORD rate, BYTE bits, BYTE parity, BYTE stop) {
  DCB d;
  std::memset(&d, 0, sizeof d);
  d.DCBlength = sizeof d;
  d.BaudRate = rate;
  d.ByteSize = bits;
  d.Parity = parity;
  d.StopBits = stop;
  d.fDtrControl = DTR_CONTROL_ENABLE;
  d.fRtsControl = RTS_CONTROL_ENABLE;
  return d;
}

// A line as a tty may hand it over: cooked, echoing, XON/XOFF, hang-up on
// close, another rate and framing, its own control characters.
termios2 CookedLine() {
  termios2 t{};
  t.c_iflag = ICRNL | IXON | IXOFF | IXANY | BRKINT | ISTRIP | INPCK;
  t.c_oflag = OPOST | ONLCR;
  t.c_lflag = ICANON | ECHO | ECHOE | ISIG | IEXTEN;
  // The input rate has its own code in the CIBAUD bits and differs from the output rate, so the
  // tests can see that the mapping clears it.
  t.c_cflag = B2400 | CS7 | PARENB | CSTOPB | HUPCL | CRTSCTS | (B1200 << IBSHIFT);
  t.c_ospeed = 2400;
  t.c_ispeed = 1200;
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 5;
  // Start and stop characters other than the usual 0x11 and 0x13, so that keeping them can be told
  // apart from resetting them to defaults.
  t.c_cc[VSTART] = 0x05;
  t.c_cc[VSTOP] = 0x06;
  t.c_cc[VINTR] = 0x7f;
  return t;
}

// One row of the mapping table: the DCB that goes in and the termios bits that must come out. The
// expected bits are compared under a mask, so a row lists only those that are set.
struct LineCase {
  const char* name;
  DCB dcb;
  tcflag_t speed_code;  // in CBAUD
  tcflag_t framing;     // of CSIZE PARENB PARODD CMSPAR CSTOPB CRTSCTS
  bool input_parity_check;
};

// Sets both directions together because termios has the single flag CRTSCTS for CTS on output and
// RTS on input.
DCB WithCts(DCB d) { d.fOutxCtsFlow = 1; d.fRtsControl = RTS_CONTROL_HANDSHAKE; return d; }
DCB WithParityCheck(DCB d) { d.fParity = 1; return d; }

class TermiosLines : public ::testing::TestWithParam<LineCase> {};

// Maps each DCB onto a line whose settings are wrong in nearly every respect, then maps the result
// back. Starting from a cooked line shows that the mapping clears what it must instead of relying
// on a clean start.
TEST_P(TermiosLines, DcbGivesRawLineAndReadsBack) {
  const LineCase c = GetParam();
  const termios2 before = CookedLine();
  const termios2 t = TermiosFor(c.dcb, before);

  // A rate with no B constant, such as 14400, gets the code BOTHER, and the kernel then takes the
  // number from c_ospeed. That is why the numeric fields are checked as well as the code.
  EXPECT_EQ(t.c_cflag & CBAUD, c.speed_code);
  EXPECT_EQ(t.c_ospeed, c.dcb.BaudRate);
  EXPECT_EQ(t.c_ispeed, c.dcb.BaudRate);
  EXPECT_EQ(t.c_cflag & CIBAUD, 0u) << "input at the output rate";
  constexpr tcflag_t kFraming = CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS;
  EXPECT_EQ(t.c_cflag & kFraming, c.framing);
  EXPECT_EQ((t.c_iflag & INPCK) != 0, c.input_parity_check);

  // Raw whatever the line was, and no hang-up when the port closes.
  EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));
  EXPECT_EQ(t.c_cflag & HUPCL, 0u);
  EXPECT_EQ(t.c_iflag & (ICRNL | IXON | IXOFF | IXANY | BRKINT | ISTRIP), 0u);
  EXPECT_EQ(t.c_oflag & OPOST, 0u);
  EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
  // VMIN 1 with VTIME 0 makes a blocking read wait for at least one byte with no timer; the 0 and
  // 5 of the cooked line would let it return empty after half a second.
  EXPECT_EQ(t.c_cc[VMIN], 1);
  EXPECT_EQ(t.c_cc[VTIME], 0);
  // What the DCB does not speak of stays.
  EXPECT_EQ(t.c_cc[VSTART], 0x05);
  EXPECT_EQ(t.c_cc[VSTOP], 0x06);
  EXPECT_EQ(t.c_cc[VINTR], 0x7f);
  // ONLCR has no effect while OPOST is clear, so keeping it does not make the output any less raw.
  EXPECT_EQ(t.c_oflag & ONLCR, static_cast<tcflag_t>(ONLCR));

  // A driver that took it all reads back the same DCB.
  EXPECT_TRUE(DriverTook(t, t));
  // Both modem lines are passed as raised, to match the DTR and RTS settings that Dcb enables. In
  // the RtsCts row the handshake flag decides RTS instead.
  const DCB back = DcbFrom(t, TIOCM_DTR | TIOCM_RTS);
  EXPECT_EQ(back.BaudRate, c.dcb.BaudRate);
  EXPECT_EQ(back.ByteSize, c.dcb.ByteSize);
  EXPECT_EQ(back.Parity, c.dcb.Parity);
  EXPECT_EQ(back.StopBits, c.dcb.StopBits);
  EXPECT_EQ(back.fOutxCtsFlow, c.dcb.fOutxCtsFlow);
  EXPECT_EQ(back.fRtsControl, c.dcb.fRtsControl);
  // Compared with the row's expectation and not with the DCB: ParityCheckWithoutParity asks for
  // checking without parity, so INPCK stays off and fParity reads back as 0.
  EXPECT_EQ(back.fParity, c.input_parity_check ? 1u : 0u);
  EXPECT_EQ(back.fOutX, 0u);
  EXPECT_EQ(back.fInX, 0u);
  EXPECT_EQ(back.XonChar, 0x05);
  EXPECT_EQ(back.XoffChar, 0x06);
}

// Mark and space parity both use CMSPAR and differ only in PARODD, which is set for mark. CSTOPB
// means one and a half stop bits with five data bits and two with more, so the reading back has to
// look at the data size too. The row names become test names, so they must be unique and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Dcbs, TermiosLines,
    ::testing::Values(
        LineCase{"At9600_8N1", Dcb(9600, 8, NOPARITY, ONESTOPBIT), B9600, CS8, false},
        LineCase{"At14400_NoCode", Dcb(14400, 8, NOPARITY, ONESTOPBIT), BOTHER, CS8, false},
        LineCase{"At28800_NoCode", Dcb(28800, 8, NOPARITY, ONESTOPBIT), BOTHER, CS8, false},
        LineCase{"At115200", Dcb(115200, 8, NOPARITY, ONESTOPBIT), B115200, CS8, false},
        LineCase{"At300_7E1", Dcb(300, 7, EVENPARITY, ONESTOPBIT), B300, CS7 | PARENB, false},
        LineCase{"Odd_TwoStops", Dcb(4800, 8, ODDPARITY, TWOSTOPBITS), B4800,
                 CS8 | PARENB | PARODD | CSTOPB, false},
        LineCase{"Mark", Dcb(9600, 7, kMarkParity, ONESTOPBIT), B9600,
                 CS7 | PARENB | CMSPAR | PARODD, false},
        LineCase{"Space", Dcb(9600, 7, kSpaceParity, ONESTOPBIT), B9600,
                 CS7 | PARENB | CMSPAR, false},
        LineCase{"FiveBitsOneAndAHalfStops", Dcb(110, 5, NOPARITY, kOne5StopBits), B110,
                 CS5 | CSTOPB, false},
        LineCase{"SixBits", Dcb(1200, 6, NOPARITY, ONESTOPBIT), B1200, CS6, false},
        LineCase{"RtsCts", WithCts(Dcb(57600, 8, NOPARITY, ONESTOPBIT)), B57600,
                 CS8 | CRTSCTS, false},
        LineCase{"ParityChecked", WithParityCheck(Dcb(9600, 7, EVENPARITY, ONESTOPBIT)),
                 B9600, CS7 | PARENB, true},
        LineCase{"ParityCheckWithoutParity", WithParityCheck(Dcb(9600, 8, NOPARITY, ONESTOPBIT)),
                 B9600, CS8, false}),
    [](const auto& info) { return std::string(info.param.name); });

struct RefusedCase {
  const char* name;
  DCB dcb;
};

DCB WithDsrFlow(DCB d) { d.fOutxDsrFlow = 1; return d; }
DCB WithDtrHandshake(DCB d) { d.fDtrControl = DTR_CONTROL_HANDSHAKE; return d; }
DCB WithRtsToggle(DCB d) { d.fRtsControl = RTS_CONTROL_TOGGLE; return d; }

TEST(TermiosCanDo, RefusesWhatTermiosCannotDo) {
  // Accepting this DCB first shows that the refusals below come from what each row changes. The
  // two stop bit rows that name a data size follow from CSTOPB being a single bit: one and a half
  // stops exist only with five data bits, and two stops only with more.
  const DCB good = Dcb(9600, 8, NOPARITY, ONESTOPBIT);
  EXPECT_TRUE(TermiosCanDo(good));
  const RefusedCase cases[] = {
      {"RateZero", Dcb(0, 8, NOPARITY, ONESTOPBIT)},
      {"FourBits", Dcb(9600, 4, NOPARITY, ONESTOPBIT)},
      {"NineBits", Dcb(9600, 9, NOPARITY, ONESTOPBIT)},
      {"UnknownParity", Dcb(9600, 8, 5, ONESTOPBIT)},
      {"OneAndAHalfStopsWithEightBits", Dcb(9600, 8, NOPARITY, kOne5StopBits)},
      {"TwoStopsWithFiveBits", Dcb(9600, 5, NOPARITY, TWOSTOPBITS)},
      {"UnknownStopBits", Dcb(9600, 8, NOPARITY, 3)},
      {"DsrHandshake", WithDsrFlow(good)},
      {"DtrHandshake", WithDtrHandshake(good)},
      {"RtsToggle", WithRtsToggle(good)},
  };
  for (const auto& c : cases) EXPECT_FALSE(TermiosCanDo(c.dcb)) << c.name;
}

// The limit is inclusive: 2 % of 115200 is 2304, and 117504 is exactly that much above. 113636 is
// 1564 below and passes, while 111111 is 4089 below and fails. Framing has no tolerance, so one
// differing bit is a failure even at the exact rate.
TEST(DriverTook, RateWithinTwoPercentAndExactFraming) {
  const termios2 asked = TermiosFor(Dcb(115200, 8, NOPARITY, ONESTOPBIT), CookedLine());
  const struct {
    unsigned rate;
    tcflag_t framing;  // replaces the asked framing
    bool took;
  } cases[] = {
      {115200, CS8, true},
      {113636, CS8, true},   // a UART divisor 1.4 % off
      {117504, CS8, true},   // 2.0 % off
      {111111, CS8, false},  // 3.5 % off
      {9600, CS8, false},    // the rate left as it was
      {115200, CS8 | PARENB, false},
      {115200, CS7, false},
      {115200, CS8 | CRTSCTS, false},
  };
  for (const auto& c : cases) {
    termios2 got = asked;
    got.c_ospeed = c.rate;
    // Clears the size, parity and handshake bits before putting in the row's own, so a row such as
    // CS7 is not mixed with the CS8 that was asked.
    got.c_cflag = (got.c_cflag & ~(CSIZE | PARENB | CRTSCTS)) | c.framing;
    EXPECT_EQ(DriverTook(asked, got), c.took) << c.rate << " " << c.framing;
  }
}

TEST(DcbFrom, OutputLinesAndSoftwareFlowAsTheDriverHasThem) {
  termios2 t = CookedLine();
  // Cleared so that RTS is read from the modem lines; with it set, each row would report a
  // handshake. IXON and IXOFF stay on from the cooked line and give the fOutX and fInX checked
  // below.
  t.c_cflag &= ~CRTSCTS;
  const struct {
    int lines;
    DWORD dtr, rts;
  } cases[] = {
      {TIOCM_DTR | TIOCM_RTS, DTR_CONTROL_ENABLE, RTS_CONTROL_ENABLE},
      {TIOCM_DTR, DTR_CONTROL_ENABLE, RTS_CONTROL_DISABLE},
      {TIOCM_RTS, DTR_CONTROL_DISABLE, RTS_CONTROL_ENABLE},
      {0, DTR_CONTROL_DISABLE, RTS_CONTROL_DISABLE},
  };
  for (const auto& c : cases) {
    const DCB d = DcbFrom(t, c.lines);
    EXPECT_EQ(d.fDtrControl, c.dtr) << c.lines;
    EXPECT_EQ(d.fRtsControl, c.rts) << c.lines;
    EXPECT_EQ(d.fOutX, 1u);
    EXPECT_EQ(d.fInX, 1u);
    EXPECT_EQ(d.fBinary, 1u);
    EXPECT_EQ(d.DCBlength, sizeof(DCB));
  }
  // Under hardware flow control RTS belongs to the driver.
  t.c_cflag |= CRTSCTS;
  // RTS is reported as handshake even though the lines passed in show it low.
  EXPECT_EQ(DcbFrom(t, 0).fRtsControl, RTS_CONTROL_HANDSHAKE);
}

// A line the DCB enables goes into raise and one it disables into lower. RTS under handshake
// appears in neither, because setting it by hand would interfere with the driver's flow control.
TEST(LinesFor, RaisesAndLowersWhatTheDcbControls) {
  const struct {
    DWORD dtr, rts;
    int raise, lower;
  } cases[] = {
      {DTR_CONTROL_ENABLE, RTS_CONTROL_ENABLE, TIOCM_DTR | TIOCM_RTS, 0},
      {DTR_CONTROL_DISABLE, RTS_CONTROL_ENABLE, TIOCM_RTS, TIOCM_DTR},
      {DTR_CONTROL_ENABLE, RTS_CONTROL_DISABLE, TIOCM_DTR, TIOCM_RTS},
      {DTR_CONTROL_ENABLE, RTS_CONTROL_HANDSHAKE, TIOCM_DTR, 0},
  };
  for (const auto& c : cases) {
    DCB d = Dcb(9600, 8, NOPARITY, ONESTOPBIT);
    d.fDtrControl = c.dtr;
    d.fRtsControl = c.rts;
    const LineChanges lines = LinesFor(d);
    EXPECT_EQ(lines.raise, c.raise) << c.dtr << c.rts;
    EXPECT_EQ(lines.lower, c.lower) << c.dtr << c.rts;
  }
}

}  // namespace
