#!/usr/bin/env bash
# A private Wine prefix for the tests, and the COM ports inside it.
#
#   wine-prefix.sh setup DIR            create the prefix in DIR and start its session
#   wine-prefix.sh teardown DIR         stop the session (wineserver) of that prefix only
#   wine-prefix.sh link DIR comN PATH   make COMn of the prefix the tty PATH
#   wine-prefix.sh unlink DIR comN      take COMn away again
#
# Why setup starts a session that lasts until teardown: at the start of every
# wineserver session Wine's mount manager points dosdevices/com1.. at the
# host's serial devices (/dev/ttyS*, ttyUSB*, ttyACM*), which would silently
# replace our links and let a test talk to a real port. With one persistent
# session the mount manager runs once, in setup, and the links made by link
# stay as they are. setup removes the links it made; those host ports remain
# known to Wine by number, though: an unlinked COMn among them opens, then
# fails every serial request. Unlinked ports above them fail to open.
set -euo pipefail

readonly MARKER=.velmo-prefix   # written once the prefix is complete

die() { echo "wine-prefix.sh: $*" >&2; exit 2; }

usage() {
  sed -n '4,7s/^# \{0,1\}//p' "$0" >&2
  exit 2
}

absolute() {
  [ -n "$1" ] || die "no prefix directory given"
  case "$1" in /*) printf '%s\n' "$1" ;; *) printf '%s\n' "$PWD/$1" ;; esac
}

require_prefix() {
  [ -f "$1/$MARKER" ] || die "$1 is not a prefix made by 'setup' (run setup first)"
}

# comN with N in 1..256; prints N.
port_number() {
  if [[ "$1" =~ ^com([1-9][0-9]{0,2})$ ]] && [ "${BASH_REMATCH[1]}" -le 256 ]; then
    printf '%s\n' "${BASH_REMATCH[1]}"
  else
    die "bad port name '$1' (want com1..com256)"
  fi
}

# Wine in this prefix, with no display and without the Mono and Gecko
# installers (console programs need neither); nothing of it holds our output.
in_prefix() {
  local dir=$1
  shift
  env -u DISPLAY -u WAYLAND_DISPLAY WINEPREFIX="$dir" WINEDEBUG=-all \
      WINEDLLOVERRIDES="mscoree,mshtml=" "$@" </dev/null >/dev/null 2>&1
}

cmd_setup() {
  local dir
  dir=$(absolute "$1")
  command -v wineserver >/dev/null || die "wineserver not found (install wine)"

  if [ ! -f "$dir/$MARKER" ]; then
    if [ -d "$dir" ] && [ -n "$(ls -A "$dir")" ] && [ ! -f "$dir/system.reg" ]; then
      die "$dir exists and is not a Wine prefix; give an empty or new directory"
    fi
    mkdir -p "$dir"
    in_prefix "$dir" wineboot -i || die "wineboot -i failed in $dir"
    # Let that first session end by itself: it writes the registry on exit.
    in_prefix "$dir" wineserver -w || true
    echo 1 >"$dir/$MARKER"
  fi

  # A fresh persistent session; one left over by an earlier run is ours too.
  in_prefix "$dir" wineserver -k || true
  in_prefix "$dir" wineserver -w || true
  in_prefix "$dir" wineserver -p || die "could not start a wineserver for $dir"
  # Its system processes (and with them the mount manager) start with the
  # first program; they stay until teardown.
  in_prefix "$dir" wine cmd /c exit || die "wine cannot run programs in $dir"
  find "$dir/dosdevices" -maxdepth 1 -name 'com*' -type l -delete
}

cmd_teardown() {
  local dir
  dir=$(absolute "$1")
  [ -d "$dir" ] || return 0
  # Stops the server of this prefix and every process in it; none running
  # is not an error.
  in_prefix "$dir" wineserver -k || true
  in_prefix "$dir" wineserver -w || true
}

cmd_link() {
  local dir n path=$3
  dir=$(absolute "$1")
  require_prefix "$dir"
  n=$(port_number "$2")
  case "$path" in /*) ;; *) die "tty path must be absolute: '$path'" ;; esac
  [ -c "$path" ] || die "not a character device: '$path'"
  ln -sfn "$path" "$dir/dosdevices/com$n"
}

cmd_unlink() {
  local dir n
  dir=$(absolute "$1")
  require_prefix "$dir"
  n=$(port_number "$2")
  rm -f "$dir/dosdevices/com$n"
}

[ $# -ge 1 ] || usage
command=$1
shift
case "$command:$#" in
  setup:1)    cmd_setup "$@" ;;
  teardown:1) cmd_teardown "$@" ;;
  link:3)     cmd_link "$@" ;;
  unlink:2)   cmd_unlink "$@" ;;
  *)          usage ;;
esac
