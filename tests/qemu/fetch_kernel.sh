#!/usr/bin/env bash
# fetch_kernel.sh DIR [META_PACKAGE MODULE...]
# Puts a Debian kernel for amd64 into DIR (vmlinuz, the modules asked for and
# those they need, in load order, version), unpacked from its package and not
# installed. META_PACKAGE is the meta package that stands for the kernel
# (default linux-image-cloud-amd64, with the virtio console modules). Kept
# once fetched: a second call with the same kernel in DIR does nothing.
set -euo pipefail
dir=$1
shift
meta=${1:-linux-image-cloud-amd64}
[ $# -gt 0 ] && shift
# The guest's console is a virtio console.
wanted=("$@")
[ ${#wanted[@]} -gt 0 ] || wanted=(virtio_pci virtio_console)
mkdir -p "$dir"

have_all() {
  [ -s "$dir/vmlinuz" ] && [ -s "$dir/modules/order" ] || return 1
  # A folder from before the meta package was written down holds the cloud
  # kernel.
  [ "$(cat "$dir/meta" 2>/dev/null || echo linux-image-cloud-amd64)" = "$meta" ] || return 1
  for m in "${wanted[@]}"; do [ -s "$dir/modules/$m.ko" ] || return 1; done
}
have_all && exit 0

# The kernel package the meta package stands for now, e.g.
# linux-image-6.1.0-59-cloud-amd64 for linux-image-cloud-amd64.
flavour=${meta#linux-image-}
current_package() {
  apt-cache depends "$meta" 2>/dev/null |
    sed -n "s/^ *Depends: \(linux-image-[0-9].*-$flavour\)\$/\1/p" | head -n 1
}
pkg=$(current_package || true)
if [ -z "$pkg" ]; then
  # A fresh machine may not have read the package lists yet.
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -q >&2
  pkg=$(current_package)
fi
[ -n "$pkg" ] || { echo "fetch_kernel.sh: no $meta in the package lists" >&2; exit 1; }

work=$(mktemp -d "$dir/fetch.XXXXXX")
trap 'rm -rf "$work"' EXIT
(cd "$work" && apt-get download -q "$pkg" >&2)
dpkg-deb -x "$work"/*.deb "$work/root"
tree=$(ls -d "$work"/root/lib/modules/*/)

# The package has no modules.dep (depmod makes it on install): each module
# names what it needs in its .modinfo section. Built-in ones need no file.
module_file() { find "$tree" -name "$1.ko" | head -n 1; }
needs() {
  objcopy -O binary --only-section=.modinfo "$1" "$work/modinfo"
  tr '\0' '\n' < "$work/modinfo" | sed -n 's/^depends=//p' | tr ',' ' '
}
order=()
add() {
  local m=$1 f d
  for d in "${order[@]}"; do [ "$d" = "$m" ] && return 0; done
  f=$(module_file "$m")
  if [ -z "$f" ]; then
    grep -q "/$m\.ko\$" "$tree/modules.builtin" && return 0
    echo "fetch_kernel.sh: $m.ko is not in $pkg" >&2
    exit 1
  fi
  for d in $(needs "$f"); do add "$d"; done
  order+=("$m")
  cp "$f" "$work/out/modules/"
}
mkdir -p "$work/out/modules"
cp "$work"/root/boot/vmlinuz-* "$work/out/vmlinuz"
for m in "${wanted[@]}"; do add "$m"; done
printf '%s\n' "${order[@]}" > "$work/out/modules/order"
echo "$pkg" > "$work/out/version"
echo "$meta" > "$work/out/meta"

rm -rf "$dir/modules" "$dir/vmlinuz" "$dir/version" "$dir/meta"
mv "$work/out/modules" "$work/out/vmlinuz" "$work/out/version" "$work/out/meta" "$dir/"
echo "fetch_kernel.sh: $pkg in $dir" >&2
