#!/usr/bin/env bash
# prepare_guest.sh DIR PROGRAM [KIND]
# Makes what the bench's guest boots from, in DIR: a Debian kernel (fetched
# once, then kept) and an initramfs holding PROGRAM (made afresh, so that it
# holds the program as last built). KIND:
#   serial (default)  the cloud kernel (the 8250 UART is built in), guest_init.sh
#   usb               the standard kernel, whose xhci, usbserial and ftdi_sio
#                     modules the cloud kernel does not have, usb_guest_init.sh
set -euo pipefail
dir=$1 program=$2 kind=${3:-serial}
here=$(cd "$(dirname "$0")" && pwd)
command -v qemu-system-x86_64 >/dev/null ||
  { echo "prepare_guest.sh: qemu-system-x86_64 is needed (qemu-system-x86)" >&2; exit 1; }
case $kind in
  serial)
    bash "$here/fetch_kernel.sh" "$dir"
    init=$here/guest_init.sh ;;
  usb)
    bash "$here/fetch_kernel.sh" "$dir" linux-image-amd64 \
      xhci-pci ftdi_sio virtio_pci virtio_console
    init=$here/usb_guest_init.sh ;;
  *) echo "prepare_guest.sh: no guest of kind $kind" >&2; exit 1 ;;
esac
bash "$here/make_initramfs.sh" "$dir/initramfs.gz" "$dir" "$program" "$init"
echo "prepare_guest.sh: $(cat "$dir/version"), initramfs $(stat -c %s "$dir/initramfs.gz") bytes"
