#!/usr/bin/env bash
# prepare_guest.sh DIR PROGRAM
# Makes what the bench's guest boots from, in DIR: Debian's cloud kernel
# (fetched once, then kept) and an initramfs holding PROGRAM (made afresh, so
# that it holds the program as last built).
set -euo pipefail
dir=$1 program=$2
here=$(cd "$(dirname "$0")" && pwd)
command -v qemu-system-x86_64 >/dev/null ||
  { echo "prepare_guest.sh: qemu-system-x86_64 is needed (qemu-system-x86)" >&2; exit 1; }
bash "$here/fetch_kernel.sh" "$dir"
bash "$here/make_initramfs.sh" "$dir/initramfs.gz" "$dir" "$program"
echo "prepare_guest.sh: $(cat "$dir/version"), initramfs $(stat -c %s "$dir/initramfs.gz") bytes"
