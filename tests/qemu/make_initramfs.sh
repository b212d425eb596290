#!/usr/bin/env bash
# make_initramfs.sh OUT KERNEL_DIR PROGRAM [INIT]
# Writes OUT, a gzipped initramfs for the bench's guest: busybox (static),
# PROGRAM and the libraries ldd lists for it, the modules fetch_kernel.sh put
# into KERNEL_DIR, and INIT (default guest_init.sh beside this script) as
# /init.
set -euo pipefail
out=$1 kernel_dir=$2 program=$3
here=$(cd "$(dirname "$0")" && pwd)
init=${4:-$here/guest_init.sh}
busybox=$(command -v busybox || true)
[ -n "$busybox" ] && ! ldd "$busybox" >/dev/null 2>&1 ||
  { echo "make_initramfs.sh: a static busybox is needed (busybox-static)" >&2; exit 1; }

stage=$(mktemp -d "${out}.stage.XXXXXX")
trap 'rm -rf "$stage"' EXIT
mkdir -p "$stage"/{bin,lib/modules,proc,sys,dev,tmp,var/lock}
cp "$busybox" "$stage/bin/busybox"
strip -o "$stage/bin/$(basename "$program")" "$program"
# Each library at the path ldd found it, the loader included.
ldd "$program" | grep -o '/[^ ]*' | while read -r lib; do
  mkdir -p "$stage$(dirname "$lib")"
  cp -L "$lib" "$stage$lib"
done
cp "$kernel_dir"/modules/*.ko "$kernel_dir/modules/order" "$stage/lib/modules/"
cp "$init" "$stage/init"
chmod 755 "$stage/init"
(cd "$stage" && find . | LC_ALL=C sort | cpio -o -H newc --quiet) | gzip -1 > "$out.tmp"
mv "$out.tmp" "$out"
