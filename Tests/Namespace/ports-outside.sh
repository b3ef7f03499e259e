#!/bin/sh
# durevu ports as a user meets it on a machine without udev, from outside:
# in a private mount namespace a fake sysfs and /dev hide the real ones
# (an adapter 0403:6001 behind ttyUSB0 with its by-id link, and an empty
# ttyS slot), ttyUSB0 is the pseudo-terminal of a durevu-sim, and the real
# program lists and probes it. Nothing leaves the namespace, and no real
# serial device is opened: the real /dev is not visible to the program.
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

. "$(dirname "$0")/../Support/namespace-sim.sh"

cat >"$WORK/inside.sh" <<'INSIDE'
set -eu
W=$1
DUREVU=$2
PTY=$(readlink -f "$W/sim-pty")
touch "$W/pty-node" "$W/null-node"
mount --bind "$PTY" "$W/pty-node"
mount --bind /dev/null "$W/null-node"
mount -t tmpfs none /sys
mount -t tmpfs none /dev
U=/sys/devices/pci0000:00/0000:00:14.0/usb1/1-1
mkdir -p "$U/1-1:1.0/ttyUSB0/tty/ttyUSB0" /sys/class/tty /sys/bus/usb
printf '0403\n' >"$U/idVendor"
printf '6001\n' >"$U/idProduct"
printf 'A50285BI\n' >"$U/serial"
printf 'Hall Tools\n' >"$U/manufacturer"
printf 'USB UART\n' >"$U/product"
ln -s ../../../../bus/usb "$U/subsystem"
printf '00\n' >"$U/1-1:1.0/bInterfaceNumber"
ln -s ../../../ttyUSB0 "$U/1-1:1.0/ttyUSB0/tty/ttyUSB0/device"
ln -s ../../devices/pci0000:00/0000:00:14.0/usb1/1-1/1-1:1.0/ttyUSB0/tty/ttyUSB0 /sys/class/tty/ttyUSB0
mkdir -p /sys/devices/platform/serial8250/tty/ttyS0
ln -s ../../../serial8250 /sys/devices/platform/serial8250/tty/ttyS0/device
printf '0\n' >/sys/devices/platform/serial8250/tty/ttyS0/type
ln -s ../../devices/platform/serial8250/tty/ttyS0 /sys/class/tty/ttyS0
touch /dev/ttyUSB0 /dev/null /dev/ttyS0
mount --bind "$W/pty-node" /dev/ttyUSB0
mount --bind "$W/null-node" /dev/null
mkdir -p /dev/serial/by-id
ln -s ../../ttyUSB0 /dev/serial/by-id/usb-Hall_Tools_USB_UART_A50285BI-if00-port0
"$DUREVU" ports >"$W/ports.out"; echo $? >>"$W/ports.out"
"$DUREVU" ports probe >"$W/probe.out"; echo $? >>"$W/probe.out"
# Another durevu's lock on the port (held by this shell): listed as in
# use, never asked.
exec 9<>/dev/ttyUSB0
flock -x -n 9
"$DUREVU" ports probe 9<&- >"$W/held.out"; echo $? >>"$W/held.out"
exec 9<&-
INSIDE

if ! unshare -m --propagation private sh "$WORK/inside.sh" "$WORK" "$DUREVU"; then
    echo "the namespace could not be laid out"
    exit 1
fi

ADAPTER='/dev/serial/by-id/usb-Hall_Tools_USB_UART_A50285BI-if00-port0 ttyUSB0 0403:6001 "A50285BI" "Hall Tools" "USB UART"'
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

0"
check probe.out "$ADAPTER
  026.001: A90100 V2.1 B90010 \"Gateway hall 3\"

0"
check held.out "$ADAPTER in use

0"
# The probe asked the gateway once (and its label); the port in use was not asked.
check sim.log '*
C21A01FFFF003D0F'
[ $failed = 0 ] && echo "ports and ports probe from outside: as expected"
exit $failed
