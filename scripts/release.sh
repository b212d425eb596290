#!/usr/bin/env bash
# Builds the release into dist/ from a clean copy of the tree:
#   velmo-modem-config_<version>_<arch>.deb   the Linux console tool, its manual page, README
#   velmo-modem-sim_<version>_<arch>.deb      the simulated modem and its manual page
#   VelmoModemConfig-<version>-win32.zip      the two Windows executables and a readme
#   SHA256SUMS                                of all three
#
#   release.sh [--out DIR] [--work DIR]
#     --out DIR   where the release goes (default dist/ in the tree)
#     --work DIR  where the copy of the tree and the builds go (default: a
#                 temporary folder, removed at the end)
#
# The copy holds the files git knows (committed, staged or not yet added but
# not ignored), as they are now, and nothing else: no build folders, no
# stray files. Outside a git checkout it is the tree without build/ and dist/. Two runs on the same tree give byte-identical files, in any
# folders and at any time: the time stamps inside are the last commit's
# (SOURCE_DATE_EPOCH, unless set already) and the build paths are mapped away.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=$root/dist
work=""
while [ $# -gt 0 ]; do
  case "$1" in
    --out) out=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    *) echo "usage: release.sh [--out DIR] [--work DIR]" >&2; exit 2 ;;
  esac
done
jobs=$(nproc)

in_git=0
git -C "$root" rev-parse --is-inside-work-tree >/dev/null 2>&1 && in_git=1
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  if [ $in_git = 1 ]; then
    SOURCE_DATE_EPOCH=$(git -C "$root" log -1 --format=%ct)
  else  # an unpacked tree: its top-level CMakeLists.txt stands for the commit
    SOURCE_DATE_EPOCH=$(stat -c %Y "$root/CMakeLists.txt")
  fi
fi
export SOURCE_DATE_EPOCH TZ=UTC LC_ALL=C.UTF-8
umask 022

if [ -z "$work" ]; then
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
fi
mkdir -p "$work" "$out"
work=$(cd "$work" && pwd)
out=$(cd "$out" && pwd)
src=$work/src
rm -rf "$src" "$work/win32" "$work/linux" "$work/zip"

echo "== copy of the tree in $src" >&2
mkdir -p "$src"
if [ $in_git = 1 ]; then
  (cd "$root" && git ls-files -z --cached --others --exclude-standard |
     tar --null -T - --ignore-failed-read -cf -) | tar -xf - -C "$src"
else
  (cd "$root" && tar --exclude=./build --exclude='./build-*' --exclude=./dist \
     --exclude=./.git -cf - .) | tar -xf - -C "$src"
fi

echo "== Windows executables" >&2
cmake -S "$src" -B "$work/win32" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake \
      -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$work/win32" -j"$jobs" --target VelmoModemConfig velmo-modem-config

echo "== Linux executables and the Debian packages" >&2
cmake -S "$src" -B "$work/linux" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$work/linux" -j"$jobs" --target velmo-modem-config velmo-modem-sim velmo_package_files
(cd "$work/linux" && cpack -G DEB >/dev/null)

# The project version, from the generated header.
version=$(sed -n 's/^#define VELMO_VERSION_TEXT "\(.*\)"$/\1/p' "$work/linux/generated/velmo_version.h")
debs=()
for name in velmo-modem-config velmo-modem-sim; do
  debs+=("$(cd "$work/linux/package" && ls "$name"_"$version"_*.deb)")
done

echo "== Windows archive" >&2
zipname=VelmoModemConfig-$version-win32.zip
mkdir -p "$work/zip"
cp "$work/win32/src/app/VelmoModemConfig.exe" "$work/win32/src/cli/velmo-modem-config.exe" "$work/zip/"
# Notepad's form: UTF-8 with its mark, CR LF.
{ printf '\357\273\277'; sed -e 's/$/\r/' "$work/linux/windows/README.txt"; } > "$work/zip/README.txt"
chmod 0644 "$work/zip/"*
touch -d "@$SOURCE_DATE_EPOCH" "$work/zip/"*
rm -f "$work/$zipname"
# -X: no owner or extra time fields; the order is the order given.
(cd "$work/zip" && zip -q -X -9 "$work/$zipname" VelmoModemConfig.exe velmo-modem-config.exe README.txt)

rm -f "$out/SHA256SUMS" "$out"/velmo-modem-config_*.deb "$out"/velmo-modem-sim_*.deb \
      "$out"/VelmoModemConfig-*-win32.zip
for deb in "${debs[@]}"; do cp "$work/linux/package/$deb" "$out/"; done
cp "$work/$zipname" "$out/"
(cd "$out" && sha256sum "${debs[@]}" "$zipname" > SHA256SUMS)
echo "== release $version in $out:" >&2
(cd "$out" && cat SHA256SUMS) >&2
