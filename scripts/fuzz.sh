#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build/fuzz and runs each for the
# given number of seconds (default 30). Exits non-zero when a target finds a
# crash, a sanitizer report or a failed check; the input that did it is kept
# in build/fuzz/artifacts/.
#
#   scripts/fuzz.sh [seconds]
#
# New inputs found go to build/fuzz/corpus/<target>; the checked-in starting inputs in
# fuzz/corpus/<target> are read, never written.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-30}
if ! [[ $seconds =~ ^[1-9][0-9]*$ ]]; then
  echo "usage: $0 [seconds]   (a whole number above 0, not '$seconds')" >&2
  exit 2
fi
for tool in clang clang++ cmake; do
  command -v "$tool" >/dev/null || { echo "$0: $tool not found" >&2; exit 2; }
done

build=build/fuzz
cmake -S . -B "$build" -DVELMO_FUZZ=ON -DCMAKE_C_COMPILER=clang \
      -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$build" -j"$(nproc)" >/dev/null

status=0
for target in fuzz_read_response fuzz_run fuzz_rfc2217_session fuzz_pin_file fuzz_profile fuzz_shell_words fuzz_json_line; do
  corpus=$build/corpus/$target
  mkdir -p "$corpus" "$build/artifacts"
  echo "== $target: $seconds s"
  # -timeout: one input taking this long in real time is a hang.
  if ! "$build/fuzz/$target" -max_total_time="$seconds" -timeout=10 \
         -print_final_stats=1 -artifact_prefix="$build/artifacts/$target-" \
         "$corpus" "fuzz/corpus/$target" 2>"$build/$target.log"; then
    status=1
    echo "$target FAILED; log: $build/$target.log" >&2
    grep -E 'ERROR|check failed|SUMMARY|artifact' "$build/$target.log" >&2 || true
    echo "replay: $build/fuzz/$target <the artifact named above>" >&2
  else
    grep -E '^stat::(number_of_executed_units|new_units_added)' \
      "$build/$target.log" || true
  fi
done
exit $status
