#!/usr/bin/env bash
# Runs a Windows program under Wine in the test prefix, with a time limit.
#
#   VELMO_WINEPREFIX=DIR wine-run.sh PROGRAM.exe [ARGS...]
#
# The exit status is the program's; 124 when the time limit (seconds,
# VELMO_WINE_TIMEOUT, default 120) ran out and the program was stopped.
# TERM, INT or HUP sent to this script are passed on to the program.
set -uo pipefail

die() { echo "wine-run.sh: $*" >&2; exit 2; }

[ $# -ge 1 ] || die "usage: VELMO_WINEPREFIX=DIR wine-run.sh PROGRAM.exe [ARGS...]"
[ -n "${VELMO_WINEPREFIX:-}" ] || die "VELMO_WINEPREFIX is not set (make a prefix with wine-prefix.sh setup)"
[ -f "$VELMO_WINEPREFIX/system.reg" ] || die "no Wine prefix in '$VELMO_WINEPREFIX' (run wine-prefix.sh setup first)"
limit=${VELMO_WINE_TIMEOUT:-120}
[[ "$limit" =~ ^[1-9][0-9]*$ ]] || die "VELMO_WINE_TIMEOUT must be a whole number of seconds, not '$limit'"
command -v wine >/dev/null || die "wine not found"

export WINEPREFIX="$VELMO_WINEPREFIX" WINEDEBUG=-all

# Wine's session processes (services, device drivers) inherit stderr and keep
# it open for seconds after the program has ended, and a test runner waits
# for that. They get a file instead, copied out when the program ends.
err=$(mktemp "${TMPDIR:-/tmp}/wine-run.XXXXXX") || die "mktemp failed"
pid=
forward() { [ -n "$pid" ] && kill -"$1" "$pid" 2>/dev/null; }
trap 'forward TERM' TERM
trap 'forward INT' INT
trap 'forward HUP' HUP

# --foreground: on time-out only the program is stopped, never the session
# processes it may have started, which other programs may be using.
timeout --foreground --kill-after=5 "$limit" wine "$@" <&0 2>"$err" &
pid=$!
# wait returns early when a trapped signal arrives; wait again until the
# program has ended, then once more for its own status.
while kill -0 "$pid" 2>/dev/null; do wait "$pid"; done
wait "$pid"
status=$?
cat "$err" >&2
rm -f "$err"
exit "$status"
