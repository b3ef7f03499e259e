#!/bin/sh
# durevu ports as a user meets it on a machine without udev, from outside:
# in a private mount namespace a fake sysfs and /dev hide the real ones
# (three adapters 0403:6001 behind ttyUSB0 to ttyUSB2, ttyUSB0 with its
# by-id link, and an empty ttyS slot), ttyUSB0 is the pseudo-terminal of a
# durevu-sim, ttyUSB1 and ttyUSB2 lines where nobody answers, and the real
# program lists, probes and asks the gateway by its adapter's serial number.
# With a holder of each kind on the three ports (a terminal program that
# holds ttyUSB0 exclusively, another durevu on ttyUSB1, a UUCP lock file
# for ttyUSB2), strace shows that neither the list nor the probe opens a
# device node. Nothing leaves the namespace, and no real serial device is
# opened: the real /dev is not visible to the program.
#
#   ports-outside.sh <durevu> <durevu-sim>
#
# Needs root and a kernel that lets it make a mount namespace; exit status
# 77 (skipped) otherwise, 0 when every output is as expected, 1 when not.
set -u
DUREVU=$(readlink -f "$1")
SIM=$(readlink -f "$2")

if [ "$(id -u)" != 0 ] || ! command -v unshare >/dev/null || ! unshare -m true 2>/dev/null; then
    echo "skipped: needs root and mount namespaces"
    exit 77
fi
for tool in strace python3; do
    if ! command -v $tool >/dev/null; then
        echo "$tool is missing (Scripts/deps.sh installs it)"
        exit 1
    fi
done

. "$(dirname "$0")/../Support/namespace-sim.sh"

cat >"$WORK/inside.sh" <<'INSIDE'
set -eu
W=$1
DUREVU=$2
export DUREVU_TIMEOUT=0.3
PTY=$(readlink -f "$W/sim-pty")
# Two lines where nobody answers: a process that holds their masters.
python3 -c '
import os, sys, time
for k in (1, 2):
    master, slave = os.openpty()
    open(sys.argv[1] + "/silent%d" % k, "w").write(os.ttyname(slave))
    os.close(slave)
open(sys.argv[1] + "/silent-ready", "w").close()
time.sleep(120)
' "$W" &
SILENT_PID=$!
tries=0
while [ ! -e "$W/silent-ready" ] && [ $tries -lt 100 ]; do sleep 0.1; tries=$((tries + 1)); done
HOLDERS=""
trap 'kill $SILENT_PID $HOLDERS 2>/dev/null || :' EXIT
for node in pty null silent1 silent2; do touch "$W/$node-node"; done
mount --bind "$PTY" "$W/pty-node"
mount --bind /dev/null "$W/null-node"
mount --bind "$(cat "$W/silent1")" "$W/silent1-node"
mount --bind "$(cat "$W/silent2")" "$W/silent2-node"
mount -t tmpfs none /sys
mount -t tmpfs none /dev
# The lock folders of this namespace alone.
mount -t tmpfs none /run
mkdir -p /run/lock
[ -d /var/lock ] && [ ! -L /var/lock ] && mount -t tmpfs none /var/lock
mkdir -p /sys/class/tty /sys/bus/usb /dev/serial/by-id
# adapter <n> <serial>: the USB device 1-<n> with its port ttyUSB<n-1>.
adapter() {
    U=/sys/devices/pci0000:00/0000:00:14.0/usb1/1-$1
    T=ttyUSB$(($1 - 1))
    mkdir -p "$U/1-$1:1.0/$T/tty/$T"
    printf '0403\n' >"$U/idVendor"
    printf '6001\n' >"$U/idProduct"
    printf '%s\n' "$2" >"$U/serial"
    printf 'Hall Tools\n' >"$U/manufacturer"
    printf 'USB UART\n' >"$U/product"
    ln -s ../../../../bus/usb "$U/subsystem"
    printf '00\n' >"$U/1-$1:1.0/bInterfaceNumber"
    ln -s ../../../$T "$U/1-$1:1.0/$T/tty/$T/device"
    ln -s ../../devices/pci0000:00/0000:00:14.0/usb1/1-$1/1-$1:1.0/$T/tty/$T /sys/class/tty/$T
    touch /dev/$T
}
adapter 1 A50285BI
adapter 2 B1
adapter 3 B2
mkdir -p /sys/devices/platform/serial8250/tty/ttyS0
ln -s ../../../serial8250 /sys/devices/platform/serial8250/tty/ttyS0/device
printf '0\n' >/sys/devices/platform/serial8250/tty/ttyS0/type
ln -s ../../devices/platform/serial8250/tty/ttyS0 /sys/class/tty/ttyS0
touch /dev/null /dev/ttyS0
mount --bind "$W/pty-node" /dev/ttyUSB0
mount --bind "$W/silent1-node" /dev/ttyUSB1
mount --bind "$W/silent2-node" /dev/ttyUSB2
mount --bind "$W/null-node" /dev/null
ln -s ../../ttyUSB0 /dev/serial/by-id/usb-Hall_Tools_USB_UART_A50285BI-if00-port0

# run <name> <command> ...: its output and then its exit status in <name>.out.
run() {
    out="$W/$1.out"
    shift
    "$@" >"$out" && echo 0 >>"$out" || echo $? >>"$out"
}
run ports "$DUREVU" ports
# Only the port named, by its adapter's serial number, and the gateway
# behind it, with the record of the run.
run probe "$DUREVU" ports probe usb:A50285BI
DUREVU_REPORT="$W/record.jsonl" run gateway "$DUREVU" gateway usb:A50285BI
run no-adapter "$DUREVU" gateway usb:A50285BX

# A holder of each kind. A terminal program that makes ttyUSB0 exclusive
# (root passes that, so only seeing the holder keeps root off the line):
python3 -c '
import fcntl, os, sys, termios, time
fd = os.open("/dev/ttyUSB0", os.O_RDWR | os.O_NOCTTY)
fcntl.ioctl(fd, termios.TIOCEXCL)
open(sys.argv[1] + "/exclusive-ready", "w").close()
time.sleep(120)
' "$W" &
HOLDERS="$HOLDERS $!"
# another durevu, which waits long for a gateway on a silent line,
DUREVU_TIMEOUT=60 "$DUREVU" gateway /dev/ttyUSB1 >/dev/null &
HOLDERS="$HOLDERS $!"
# and a program that left only its UUCP lock file for ttyUSB2.
sleep 120 &
HOLDERS="$HOLDERS $!"
printf '%10d\n' $! >/run/lock/LCK..ttyUSB2
# Bounded waits (at most 10 s) for the first two.
tries=0
while [ ! -e "$W/exclusive-ready" ] && [ $tries -lt 100 ]; do sleep 0.1; tries=$((tries + 1)); done
tries=0
INODE=$(stat -L -c %i /dev/ttyUSB1)
while ! grep -q "FLOCK .*:$INODE " /proc/locks && [ $tries -lt 100 ]; do sleep 0.1; tries=$((tries + 1)); done

for run in list:ports probe:'ports probe' named:'ports probe usb:A50285BI /dev/ttyUSB1 /dev/ttyUSB2'; do
    name=${run%%:*}
    words=${run#*:}
    # shellcheck disable=SC2086 # the words are meant to be split
    # The leak checker of a sanitizer build cannot work under ptrace.
    ASAN_OPTIONS=detect_leaks=0 run held-$name strace -f -qq -e trace=open,openat,openat2,creat \
        -o "$W/$name.strace" "$DUREVU" $words
    # The by-id folder is read; no node in /dev is opened.
    grep '"/dev/' "$W/$name.strace" | grep -v O_DIRECTORY >"$W/$name.opened" || :
done
INSIDE

if ! unshare -m --propagation private sh "$WORK/inside.sh" "$WORK" "$DUREVU"; then
    echo "the namespace could not be laid out"
    exit 1
fi

ADAPTER='/dev/serial/by-id/usb-Hall_Tools_USB_UART_A50285BI-if00-port0 ttyUSB0 0403:6001 "A50285BI" "Hall Tools" "USB UART" usb:A50285BI'
USB1='/dev/ttyUSB1 ttyUSB1 0403:6001 "B1" "Hall Tools" "USB UART" usb:B1'
USB2='/dev/ttyUSB2 ttyUSB2 0403:6001 "B2" "Hall Tools" "USB UART" usb:B2'
GATEWAY='026.001: A90100 V2.1 B90010 "Gateway hall 3"'
failed=0
check() {
    if [ "$(cat "$WORK/$1")" != "$2" ]; then
        echo "$1 differs; got:"
        cat "$WORK/$1"
        echo "expected:"
        printf '%s\n' "$2"
        failed=1
    fi
}
check ports.out "$ADAPTER
$USB1
$USB2

0"
check probe.out "$ADAPTER
  $GATEWAY

0"
check gateway.out "$GATEWAY

0"
check no-adapter.out 'durevu: No serial port with USB serial number "A50285BX".

1'
HELD="$ADAPTER in use
$USB1 in use
$USB2 in use"
check held-list.out "$HELD

0"
check held-probe.out "$HELD

0"
check held-named.out "$HELD

0"
# Neither the list nor the probe opened anything under /dev.
for name in list probe named; do
    check $name.opened ""
done
# The record keeps the interface as typed and names the port it picked.
if ! python3 -c '
import json, sys
record = json.loads(open(sys.argv[1]).read())
assert record["interface"] == "usb:A50285BI", record
assert record["interface_port"] == "/dev/serial/by-id/usb-Hall_Tools_USB_UART_A50285BI-if00-port0", record
assert record["outcome"] == "ok", record
' "$WORK/record.jsonl"; then
    echo "the record of gateway usb:A50285BI differs"
    failed=1
fi
SUPPORT="$(dirname "$0")/../Support"
if ! python3 "$SUPPORT/check_report.py" "$SUPPORT/../../Doc/durevu-report.schema.json" "$WORK/record.jsonl"; then
    echo "the record of gateway usb:A50285BI does not match the schema"
    failed=1
fi
# The probe asked the gateway once (and its label), the gateway command
# once more; nothing was sent while the port was held.
check sim.log '*
C21A01FFFF003D0F
*
C21A01FFFF003D0F'
[ $failed = 0 ] && echo "ports, ports probe and usb: names from outside: as expected"
exit $failed
