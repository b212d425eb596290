#!/bin/busybox sh
# The guest's only process. Brings up the virtio console, runs the console
# tool once on ttyS0 with the arguments the kernel command line gives, and
# reports on the console in lines the host reads:
#   VELMO-OUT <line>      what the tool printed (stdout and stderr)
#   VELMO-EXIT <status>   its exit status
#   VELMO-REPORT <json>   each line of its report
#   VELMO-STTY <settings> ttyS0's settings after the run, as stty -a shows them
# then powers off. Kernel command line (unknown parameters reach us as
# variables): velmo_args, velmo_stty: comma-separated arguments of the tool,
# and of an stty on ttyS0 before the run.
/bin/busybox mkdir -p /proc /sys /dev /tmp /var/lock
/bin/busybox --install -s /bin
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
for m in $(cat /lib/modules/order); do insmod "/lib/modules/$m.ko"; done
# The node can be there a moment before its port opens: the redirection is
# tried again until it takes, for up to 10 s ("command" keeps a failed one
# from ending this shell, and with it the guest; the port is never closed
# once open, as output written after a close and reopen can be lost).
i=0
while [ ! -e /dev/hvc0 ] && [ $i -lt 200 ]; do sleep 0.05; i=$((i + 1)); done
until command exec >/dev/hvc0 2>&1 </dev/null; do
  [ $i -ge 200 ] && break
  sleep 0.05; i=$((i + 1))
done

words() { echo "$1" | tr ',' ' '; }

if [ -n "$velmo_stty" ]; then
  stty -F /dev/ttyS0 $(words "$velmo_stty") || echo "VELMO-OUT stty failed"
fi
echo "VELMO-BEGIN"
velmo-modem-config --device /dev/ttyS0 --report /tmp/report.jsonl $(words "$velmo_args") \
  >/tmp/out.txt 2>&1
status=$?
sed 's/^/VELMO-OUT /' /tmp/out.txt
echo "VELMO-EXIT $status"
[ -f /tmp/report.jsonl ] && sed 's/^/VELMO-REPORT /' /tmp/report.jsonl
echo "VELMO-STTY $(stty -F /dev/ttyS0 -a 2>/dev/null | tr '\n' ' ')"
echo "VELMO-DONE"
poweroff -f
