// The device control block of the serial operations and Linux's termios2,
// both ways, as pure functions: no descriptor, no ioctl.
//
// termios2 (the kernel's interface) holds any rate in bit/s, so rates without
// a termios code (14400, 28800) are set with BOTHER. glibc's <termios.h>
// clashes with the kernel's header; only the latter is used.
#pragma once

#include <asm/termbits.h>

#include "serial/win_types.h"

namespace velmo::serial {

// DCB values the portable header leaves out.
constexpr BYTE kMarkParity = 3;
constexpr BYTE kSpaceParity = 4;
constexpr BYTE kOne5StopBits = 1;

// A driver that sets a rate further off than this has refused it: beyond
// about 2 % the far end no longer frames the bytes right.
constexpr int kRateTolerancePercent = 2;

// The termios code of a standard rate, BOTHER for any other. Standard rates
// keep their code so that programs which only know the codes (stty, a glibc
// cfgetospeed) read the line right after us.
tcflag_t SpeedCode(DWORD rate);

// Whether termios can do what the DCB asks: no rate 0 (it would hang up the
// line), 5 to 8 data bits, a known parity, stop bits that exist for the byte
// size (1.5 only with 5 bits, 2 not with 5), no DSR handshake and no RTS
// toggling. Refused otherwise, as a Windows driver refuses it.
bool TermiosCanDo(const DCB& dcb);

// The settings that give `dcb` on a line now set as `current`: raw bytes both
// ways, software flow control off, hardware flow control only as the DCB
// asks, the receiver on, modem status lines ignored, no hang-up on close,
// reads that return what is there (VMIN 1, VTIME 0). Everything else of
// `current` (the control characters among it) is kept.
termios2 TermiosFor(const DCB& dcb, const termios2& current);

// Whether the line the driver reports (`got`) is what was asked: the rate
// within kRateTolerancePercent, the framing and hardware flow control exact.
// Drivers apply what they can and say nothing about the rest.
bool DriverTook(const termios2& asked, const termios2& got);

// The DCB of a line set as `t`, with the output lines `lines` (TIOCM_DTR,
// TIOCM_RTS bits) as the driver reports them.
DCB DcbFrom(const termios2& t, int lines);

// The output lines to raise and to lower (TIOCM_ bits) for the DTR and RTS
// control the DCB asks for; a handshake leaves the line to the driver.
struct LineChanges {
  int raise = 0;
  int lower = 0;
};
LineChanges LinesFor(const DCB& dcb);

}  // namespace velmo::serial
