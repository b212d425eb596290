#!/bin/busybox sh
# The USB bench guest's only process. Loads the USB host, usbserial and
# ftdi_sio modules (devtmpfs makes the ttyUSB nodes; there is no udevd), then
# takes shell command lines from the host on the virtio console, one at a
# time, and answers each on the console in lines the host reads:
#   VELMO-READY           once, when the first line may be sent
#   VELMO-OUT <line>      what the command printed (stdout and stderr)
#   VELMO-EXIT <status>   its exit status, after the last of its lines
# A command's standard input is /dev/null, so that nothing it starts, in the
# background either, reads the host's lines. The host powers the guest off.
/bin/busybox mkdir -p /proc /sys /dev /tmp /var/lock
/bin/busybox --install -s /bin
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
for m in $(cat /lib/modules/order); do insmod "/lib/modules/$m.ko"; done
# As in guest_init.sh: the node can be there a moment before the port opens.
i=0
while [ ! -e /dev/hvc0 ] && [ $i -lt 200 ]; do sleep 0.05; i=$((i + 1)); done
until command exec >/dev/hvc0 2>&1 </dev/hvc0; do
  [ $i -ge 200 ] && break
  sleep 0.05; i=$((i + 1))
done
# The host's lines are not to come back to it.
stty -echo

# waitfor SECONDS TEST: evaluates the shell code TEST every 0.1 s until it
# succeeds; fails when SECONDS pass first.
waitfor() {
  local left=$(($1 * 10))
  until eval "$2"; do
    [ $left -le 0 ] && return 1
    left=$((left - 1))
    sleep 0.1
  done
}

echo "VELMO-READY"
while IFS= read -r line; do
  eval "$line" </dev/null >/tmp/command.out 2>&1
  status=$?
  sed 's/^/VELMO-OUT /' /tmp/command.out
  # A last line without its newline still ends before the status.
  [ -n "$(tail -c 1 /tmp/command.out)" ] && echo
  echo "VELMO-EXIT $status"
done
poweroff -f
