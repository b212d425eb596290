#!/usr/bin/env bash
# Installs the Debian 12 packages the build and the tests need, when missing.
#   install-deps.sh          everything: Linux build, Windows cross build, Wine, Xvfb, fuzzing,
#                            the release (zip, dpkg-shlibdeps, man) and its checks (lintian,
#                            hardening-check), the QEMU guest of the serial-driver tests (its
#                            kernel is fetched by the tests)
#   install-deps.sh --linux  only what the Linux build and the simulated modem need
set -euo pipefail

linux_pkgs=(cmake make g++ libgtest-dev libgmock-dev googletest python3 pkgconf nlohmann-json3-dev
            libudev-dev libumockdev-dev umockdev minicom ser2net sredird socat
            libsystemd-dev dbus-daemon python3-dbusmock libtomlplusplus-dev ansible-core ansible-lint)
full_pkgs=("${linux_pkgs[@]}" g++-mingw-w64-i686-posix binutils-mingw-w64-i686
           wine wine64 wine32:i386 xvfb xauth imagemagick clang libclang-rt-14-dev
           zip dpkg-dev man-db lintian devscripts
           qemu-system-x86 busybox-static cpio)

pkgs=("${full_pkgs[@]}")
[ "${1:-}" = "--linux" ] && pkgs=("${linux_pkgs[@]}")

missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}" >&2
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
if printf '%s\n' "${missing[@]}" | grep -q ':i386$' && ! dpkg --print-foreign-architectures | grep -qx i386; then
  $sudo dpkg --add-architecture i386
fi
$sudo apt-get update -q
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q "${missing[@]}"
