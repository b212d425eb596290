#!/usr/bin/env bash
# Builds the Linux and the Windows targets and runs every test:
# unit (virtual clock, natively and under Wine), integration (pseudo-terminals,
# the simulated modem), Windows serial and GUI end-to-end tests under Wine and
# Xvfb, and a short fuzzing run. Installs missing Debian packages first.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

bash scripts/install-deps.sh

cmake -S . -B build/win32 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake \
      -DCMAKE_BUILD_TYPE=Release
cmake --build build/win32 -j"$jobs"

cmake -S . -B build/linux -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DVELMO_WIN32_BUILD_DIR="$PWD/build/win32"
cmake --build build/linux -j"$jobs"

if [ -x scripts/fuzz.sh ]; then
  bash scripts/fuzz.sh "${VELMO_FUZZ_SECONDS:-20}"
fi

ctest --test-dir build/linux --output-on-failure -j"$jobs"
