/*
 * Translates serial settings between a DCB and the kernel's termios2 by setting and testing flag
 * bits, with no state kept between calls. TermiosCanDo() belongs before TermiosFor(), which does
 * not check its input and would turn an unknown size into 8 bits and an unknown parity into none.
 * DriverTook() then compares the settings asked for with those read back. DcbFrom() goes the other
 * way, and LinesFor() covers DTR and RTS, which termios2 does not hold as levels.
 */
#include "serial/termios_mapping.h"

#include <sys/ioctl.h>  // TIOCM_ bits

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace velmo::serial {

namespace {

// The bits TermiosFor() replaces and DriverTook() compares. Sharing one mask means that a framing
// bit added here is both set afresh and verified.
constexpr tcflag_t kFraming = CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS;

tcflag_t SizeFlag(BYTE bits) {
  switch (bits) {
    case 5: return CS5;
    case 6: return CS6;
    case 7: return CS7;
    default: return CS8;
  }
}

BYTE SizeOf(tcflag_t cflag) {
  switch (cflag & CSIZE) {
    case CS5: return 5;
    case CS6: return 6;
    case CS7: return 7;
    default: return 8;
  }
}

// CMSPAR makes the parity bit constant, and PARODD then selects its level: set for mark, clear for
// space.
tcflag_t ParityFlags(BYTE parity) {
  switch (parity) {
    case ODDPARITY: return PARENB | PARODD;
    case EVENPARITY: return PARENB;
    case kMarkParity: return PARENB | CMSPAR | PARODD;
    case kSpaceParity: return PARENB | CMSPAR;
    default: return 0;
  }
}

// PARENB is tested first because the other two bits mean nothing without it, then CMSPAR because
// it changes what PARODD says.
BYTE ParityOf(tcflag_t cflag) {
  if (!(cflag & PARENB)) return NOPARITY;
  if (cflag & CMSPAR) return (cflag & PARODD) ? kMarkParity : kSpaceParity;
  return (cflag & PARODD) ? ODDPARITY : EVENPARITY;
}

}  // namespace

tcflag_t SpeedCode(DWORD rate) {
  static constexpr struct {
    DWORD rate;
    tcflag_t code;
  } kStandard[] = {
      {50, B50},           {75, B75},           {110, B110},
      {134, B134},         {150, B150},         {200, B200},
      {300, B300},         {600, B600},         {1200, B1200},
      {1800, B1800},       {2400, B2400},       {4800, B4800},
      {9600, B9600},       {19200, B19200},     {38400, B38400},
      {57600, B57600},     {115200, B115200},   {230400, B230400},
      {460800, B460800},   {500000, B500000},   {576000, B576000},
      {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
      {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000},
      {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000},
  };
  for (const auto& s : kStandard)
    if (s.rate == rate) return s.code;
  // No code exists for a rate such as 14400; BOTHER tells the kernel to read the number in
  // c_ospeed instead.
  return BOTHER;
}

bool TermiosCanDo(const DCB& d) {
  if (d.BaudRate == 0) return false;
  if (d.ByteSize < 5 || d.ByteSize > 8) return false;
  if (d.Parity > kSpaceParity) return false;
  // CSTOPB gives 1.5 stop bits with 5 data bits and 2 with more.
  switch (d.StopBits) {
    case ONESTOPBIT: break;
    // With CSTOPB the data size alone decides the length, so 1.5 with 8 bits would come out as 2,
    // and 2 with 5 bits as 1.5. Both are turned down here.
    case kOne5StopBits: if (d.ByteSize != 5) return false; break;
    case TWOSTOPBITS: if (d.ByteSize == 5) return false; break;
    default: return false;
  }
  return !(d.fOutxDsrFlow || d.fDtrControl == DTR_CONTROL_HANDSHAKE ||
           d.fRtsControl == RTS_CONTROL_TOGGLE);
}

termios2 TermiosFor(const DCB& d, const termios2& current) {
  termios2 t = current;
  // Raw bytes both ways, as on a Windows port. Linux ttys start with IXON
  // on, and one XOFF in line noise would stop every later write; switching
  // it off also restarts output that a stray XOFF stopped.
  t.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL |
                 IUCLC | IXON | IXOFF | IXANY | INPCK);
  t.c_oflag &= ~OPOST;
  t.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  // No HUPCL: closing the port must not drop DTR behind the user's back.
  t.c_cflag &= ~(kFraming | HUPCL | CBAUD | CIBAUD);
  // The old size, parity and speed bits must be cleared before this OR, or they would mix with the
  // new ones: CS7 left under CS6 reads as CS8.
  t.c_cflag |= CLOCAL | CREAD | SpeedCode(d.BaudRate) | SizeFlag(d.ByteSize) |
               ParityFlags(d.Parity);
  if (d.StopBits != ONESTOPBIT) t.c_cflag |= CSTOPB;
  if (d.fOutxCtsFlow || d.fRtsControl == RTS_CONTROL_HANDSHAKE) t.c_cflag |= CRTSCTS;
  // INPCK was cleared above, so input parity is checked only when the DCB asks for it and there is
  // a parity to check.
  if (d.fParity && d.Parity != NOPARITY) t.c_iflag |= INPCK;
  // With O_NONBLOCK, VMIN=1 makes "nothing there" EAGAIN; VMIN=0 would make
  // it a 0 that cannot be told from a hang-up.
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  t.c_ospeed = d.BaudRate;
  t.c_ispeed = d.BaudRate;  // CIBAUD clear: input at the output rate
  return t;
}

// Compares in whole numbers: at 115200 the limit is 2304 off, so 117504 passes (230400 <= 230400)
// and 117505 fails. The signed 64-bit type keeps a rate below the one asked from wrapping around
// in the subtraction.
bool DriverTook(const termios2& asked, const termios2& got) {
  const std::int64_t wanted = asked.c_ospeed;
  const std::int64_t off = std::llabs(static_cast<std::int64_t>(got.c_ospeed) - wanted);
  return off * 100 <= wanted * kRateTolerancePercent &&
         (got.c_cflag & kFraming) == (asked.c_cflag & kFraming);
}

DCB DcbFrom(const termios2& t, int lines) {
  DCB d;
  // Fields not set below, the DSR and timing ones among them, read as 0.
  std::memset(&d, 0, sizeof d);
  d.DCBlength = sizeof d;
  d.BaudRate = t.c_ospeed;
  d.fBinary = 1;
  d.fParity = (t.c_iflag & INPCK) ? 1 : 0;
  d.ByteSize = SizeOf(t.c_cflag);
  d.Parity = ParityOf(t.c_cflag);
  // CSTOPB is one bit for two lengths, so ByteSize must be filled in before this line.
  d.StopBits = (t.c_cflag & CSTOPB) ? (d.ByteSize == 5 ? kOne5StopBits : TWOSTOPBITS)
                                    : ONESTOPBIT;
  d.fDtrControl = (lines & TIOCM_DTR) ? DTR_CONTROL_ENABLE : DTR_CONTROL_DISABLE;
  const bool cts_flow = (t.c_cflag & CRTSCTS) != 0;
  d.fOutxCtsFlow = cts_flow ? 1 : 0;
  // Under CTS/RTS flow control the driver moves RTS, so its momentary level in `lines` is ignored
  // and handshake is reported.
  d.fRtsControl = cts_flow                 ? RTS_CONTROL_HANDSHAKE
                  : (lines & TIOCM_RTS) ? RTS_CONTROL_ENABLE
                                          : RTS_CONTROL_DISABLE;
  d.fOutX = (t.c_iflag & IXON) ? 1 : 0;
  d.fInX = (t.c_iflag & IXOFF) ? 1 : 0;
  d.XonChar = static_cast<char>(t.c_cc[VSTART]);
  d.XoffChar = static_cast<char>(t.c_cc[VSTOP]);
  return d;
}

// A line under handshake or toggle control appears in neither mask, and the caller's change leaves
// it alone.
LineChanges LinesFor(const DCB& d) {
  LineChanges c;
  if (d.fDtrControl == DTR_CONTROL_ENABLE) c.raise |= TIOCM_DTR;
  if (d.fDtrControl == DTR_CONTROL_DISABLE) c.lower |= TIOCM_DTR;
  if (d.fRtsControl == RTS_CONTROL_ENABLE) c.raise |= TIOCM_RTS;
  if (d.fRtsControl == RTS_CONTROL_DISABLE) c.lower |= TIOCM_RTS;
  return c;
}

}  // namespace velmo::serial
