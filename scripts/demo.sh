#!/usr/bin/env bash
# Configures the simulated modem end to end on Linux: builds the console tool
# and the simulator, starts the simulator on a pseudo-terminal, runs the tool
# against it with a transcript, and shows the outcome.
#   demo.sh [tool options...]     e.g. demo.sh --rate 4800
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh --linux
cmake -S . -B build/demo -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/demo -j"$(nproc)" --target velmo-modem-config velmo-modem-sim >/dev/null

work=$(mktemp -d)
sim_pid=""
cleanup() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# The modem starts at 115200, as many do from the factory, so the tool has to
# find it by probing.
build/demo/tools/modem-sim/velmo-modem-sim --rate 115200 --link "$work/ttyMODEM" \
  >"$work/sim.out" 2>"$work/sim.log" &
sim_pid=$!
for _ in $(seq 100); do [ -e "$work/ttyMODEM" ] && break; sleep 0.05; done

echo "== velmo-modem-config --device $work/ttyMODEM --verbose $*"
status=0
build/demo/src/cli/velmo-modem-config --device "$work/ttyMODEM" --verbose "$@" || status=$?
echo
echo "== the simulated modem's own transcript"
cat "$work/sim.log"
echo
echo "== exit status $status"
exit "$status"
