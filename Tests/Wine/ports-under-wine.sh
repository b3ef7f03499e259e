#!/bin/sh
# durevu.exe ports under Wine, where Wine can see no serial device of this
# machine: in a private mount namespace /dev holds only what Wine needs and
# a ttyS0 that is the pseudo-terminal of a Linux durevu-sim, which Wine
# offers as COM1. The Windows port list (the registry's serial map, Plug
# and Play) then shows that one port, and the probe reaches the simulator's
# gateway through it. The prefix and its server are made inside the
# namespace and end with it, so no server outside it opens a device.
#
#   ports-under-wine.sh <durevu-sim> <durevu.exe> [<wine64>]
#
# Needs root, mount namespaces and wine64; exit status 77 (skipped)
# otherwise, 0 when the output is as expected, 1 when not.
set -u
SIM=$(readlink -f "$1")
PROGRAM=$(readlink -f "$2")
WINE=${3:-/usr/lib/wine/wine64}

if [ "$(id -u)" != 0 ] || ! command -v unshare >/dev/null || ! unshare -m true 2>/dev/null || [ ! -x "$WINE" ]; then
    echo "skipped: needs root, mount namespaces and $WINE"
    exit 77
fi

. "$(dirname "$0")/../Support/namespace-sim.sh"

cat >"$WORK/inside.sh" <<'INSIDE'
set -eu
W=$1
PROGRAM=$2
WINE=$3
PTY=$(readlink -f "$W/sim-pty")
mkdir "$W/keep"
for node in null zero full random urandom; do
    touch "$W/keep/$node"
    mount --bind "/dev/$node" "$W/keep/$node"
done
touch "$W/keep/pty"
mount --bind "$PTY" "$W/keep/pty"
mount -t tmpfs none /dev
for node in null zero full random urandom; do
    touch "/dev/$node"
    mount --bind "$W/keep/$node" "/dev/$node"
done
mkdir /dev/shm
mount -t tmpfs none /dev/shm
touch /dev/ttyS0
mount --bind "$W/keep/pty" /dev/ttyS0
export WINEPREFIX="$W/prefix" WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=
WINESERVER="$(dirname "$WINE")/wineserver"
"$WINESERVER" -p 60 >/dev/null 2>&1 &
"$WINE" wineboot --init >/dev/null 2>&1 || true
# Wine writes its serial map as its mount manager finds the devices; a
# bounded wait until COM1 is there (at most ten looks).
tries=0
until "$WINE" reg query 'HKLM\HARDWARE\DEVICEMAP\SERIALCOMM' 2>/dev/null | grep -q COM1 || [ $tries -ge 10 ]; do
    sleep 0.5
    tries=$((tries + 1))
done
"$WINE" "$PROGRAM" ports >"$W/ports.out" 2>"$W/ports.err"; echo $? >>"$W/ports.out"
"$WINE" "$PROGRAM" ports probe >"$W/probe.out" 2>"$W/probe.err"; echo $? >>"$W/probe.out"
# The port named, in another letter case, and a usb: name that no port has.
"$WINE" "$PROGRAM" ports probe com1 >"$W/named.out" 2>>"$W/probe.err"; echo $? >>"$W/named.out"
"$WINE" "$PROGRAM" gateway usb:NONE >"$W/usb.out" 2>>"$W/probe.err" && echo 0 >>"$W/usb.out" || echo $? >>"$W/usb.out"
"$WINESERVER" -k >/dev/null 2>&1 || true
INSIDE

if ! unshare -m --propagation private sh "$WORK/inside.sh" "$WORK" "$PROGRAM" "$WINE"; then
    echo "the namespace could not be laid out"
    exit 1
fi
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
# Wine names the port of /dev/ttyS0 COM1, \Device\Serial0 in the serial map.
PORT='COM1 \Device\Serial0 - - - -'
check ports.out "$PORT

0"
check probe.out "$PORT
  026.001: A90100 V2.1 B90010 \"Gateway hall 3\"

0"
check named.out "$PORT
  026.001: A90100 V2.1 B90010 \"Gateway hall 3\"

0"
check usb.out 'durevu: No serial port with USB serial number "NONE".

1'
check ports.err ""
check probe.err ""
check sim.log '*
C21A01FFFF003D0F
*
C21A01FFFF003D0F'
[ $failed = 0 ] && echo "durevu.exe ports and ports probe under Wine: as expected"
exit $failed
