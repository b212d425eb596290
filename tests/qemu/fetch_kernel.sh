#!/usr/bin/env bash
# fetch_kernel.sh DIR
# Puts Debian's cloud kernel for amd64 into DIR (vmlinuz, the virtio console
# modules, version), unpacked from its package and not installed. Kept once
# fetched: a second call with the same kernel in DIR does nothing.
set -euo pipefail
dir=$1
mkdir -p "$dir"
# The guest's console is a virtio console: these modules, in load order.
modules=(virtio_ring virtio virtio_pci_legacy_dev virtio_pci_modern_dev virtio_pci virtio_console)

have_all() {
  [ -s "$dir/vmlinuz" ] || return 1
  for m in "${modules[@]}"; do [ -s "$dir/modules/$m.ko" ] || return 1; done
}
have_all && exit 0

# The kernel package the meta package stands for now, e.g.
# linux-image-6.1.0-59-cloud-amd64.
current_package() {
  apt-cache depends linux-image-cloud-amd64 2>/dev/null |
    sed -n 's/^ *Depends: \(linux-image-[0-9].*-cloud-amd64\)$/\1/p' | head -n 1
}
pkg=$(current_package || true)
if [ -z "$pkg" ]; then
  # A fresh machine may not have read the package lists yet.
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -q >&2
  pkg=$(current_package)
fi
[ -n "$pkg" ] || { echo "fetch_kernel.sh: no linux-image-cloud-amd64 in the package lists" >&2; exit 1; }

work=$(mktemp -d "$dir/fetch.XXXXXX")
trap 'rm -rf "$work"' EXIT
(cd "$work" && apt-get download -q "$pkg" >&2)
dpkg-deb -x "$work"/*.deb "$work/root"

mkdir -p "$work/out/modules"
cp "$work"/root/boot/vmlinuz-* "$work/out/vmlinuz"
for m in "${modules[@]}"; do
  found=$(find "$work/root/lib/modules" -name "$m.ko" | head -n 1)
  [ -n "$found" ] || { echo "fetch_kernel.sh: $m.ko is not in $pkg" >&2; exit 1; }
  cp "$found" "$work/out/modules/"
done
printf '%s\n' "${modules[@]}" > "$work/out/modules/order"
echo "$pkg" > "$work/out/version"

rm -rf "$dir/modules" "$dir/vmlinuz" "$dir/version"
mv "$work/out/modules" "$work/out/vmlinuz" "$work/out/version" "$dir/"
echo "fetch_kernel.sh: $pkg in $dir" >&2
