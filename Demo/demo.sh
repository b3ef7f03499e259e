#!/usr/bin/env bash
# The main job of durevu, shown without hardware: builds durevu and the
# gateway simulator (Release, in build/ under the project root), starts the
# simulator on its demo bus (a gateway 26.1, devices with labels, one running
# its program loader, one without any application), and runs durevu against
# it over TCP and over a pseudo-terminal, printing each command line before
# its output as a user would see it in a terminal. Last it inspects, renames
# and uploads a firmware (Demo/Firmware.hex, A90170 V1.1 B90060).
# Every run is recorded (DUREVU_REPORT), and the day ends with its page:
#
#   Demo/demo.sh [<page.html>]
#
# keeps the page at <page.html> (a .csv name keeps the table instead).
#
# It ends by itself and leaves nothing behind: the simulator is stopped and
# the temporary directory with the pseudo-terminal's link is removed, also
# when the script is interrupted.
#
# To add commands: write a function of `show` lines (or append `show` lines
# to one of the sections below) and call it from main at the end.
set -u

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD="$ROOT/build"
DUREVU="$BUILD/Src/durevu"
SIM="$BUILD/Simulator/durevu-sim"

WORK=""
SIM_PID=""

cleanup() {
    if [ -n "$SIM_PID" ]; then
        kill "$SIM_PID" 2>/dev/null
        wait "$SIM_PID" 2>/dev/null
        SIM_PID=""
    fi
    if [ -n "$WORK" ]; then
        rm -rf "$WORK"
        WORK=""
    fi
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

fail() {
    echo "demo: $*"
    exit 1
}

# Words with blanks or shell characters are shown in double quotes, so the
# line can be pasted back into a shell.
shown() {
    local line="" word
    for word in "$@"; do
        if [[ -z "$word" || "$word" =~ [^A-Za-z0-9_./:@%+=,-] ]]; then
            word="\"${word//\"/\\\"}\""
        fi
        line+="${line:+ }$word"
    done
    printf '%s' "$line"
}

# Prints "$ durevu <words>", then runs durevu with them. durevu ends every run
# with an empty line; a failure is marked with its exit status. Each run is
# bounded in time, though durevu's own timeouts end it well before.
show() {
    printf '$ durevu %s\n' "$(shown "$@")"
    timeout 60 "$DUREVU" "$@"
    local status=$?
    [ "$status" -eq 0 ] || printf '(exit status %d)\n\n' "$status"
}

section() {
    printf '=== %s ===\n\n' "$*"
}

build() {
    echo "Building durevu and durevu-sim (Release) in $BUILD ..."
    local log="$WORK/build.log" options=()
    # The tests need GoogleTest; without it the two programs still build.
    [ -f /usr/include/gtest/gtest.h ] || options+=(-DDUREVU_TESTS=OFF)
    if ! cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release "${options[@]}" >"$log" 2>&1 \
        || ! cmake --build "$BUILD" --target durevu durevu-sim -j2 >>"$log" 2>&1; then
        cat "$log"
        fail "the build failed (see above)."
    fi
    echo
}

start_simulator() {
    PTY="$WORK/gateway"
    "$SIM" --tcp 0 --port-file "$WORK/port" --pty "$PTY" >"$WORK/sim.out" 2>&1 &
    SIM_PID=$!
    # The simulator announces its pseudo-terminal last; wait at most 10 s.
    local tries
    for ((tries = 0; tries < 100; tries++)); do
        grep -q 'Pseudo-terminal' "$WORK/sim.out" 2>/dev/null && [ -s "$WORK/port" ] && break
        kill -0 "$SIM_PID" 2>/dev/null || { cat "$WORK/sim.out"; SIM_PID=""; fail "the simulator did not start."; }
        sleep 0.1
    done
    [ -s "$WORK/port" ] || fail "the simulator did not start within 10 s."
    TCP="127.0.0.1:$(cat "$WORK/port")"
    cat "$WORK/sim.out"
    echo
}

# The day-to-day bus work over TCP.
tcp_commands() {
    section "Over TCP: $TCP"
    show gateway "$TCP"
    show scan "$TCP" 26 1 40
    show typeplate "$TCP" 26.7
    show read "$TCP" 26.7 FFFF00h 61 text
    show read "$TCP" 26.7 100h 4
    show read "$TCP" 26.7 100h 4 hex_4
    show read "$TCP" 26.7 104h 4 float
    show read "$TCP" 26.7 108h 4 si_2
    show read "$TCP" 26.7 100h 5 hex_2
    show write "$TCP" 26.7 200h fix1_2 -03.2 1.2 3.4
    show read "$TCP" 26.7 200h 6 fix1_2
    show read "$TCP" 26.7 200h 6 hex_1
    show write "$TCP" 26.7 FFFF00h text "Kitchen left"
    show typeplate "$TCP" 26.7
    show programloader "$TCP" 26.7
    show application "$TCP" 26.7
    show application "$TCP" 26.20
    show address "$TCP" 26.12 26.13
    show typeplate "$TCP" 26.13
    show typeplate "$TCP" 26.12
}

# The same work over the pseudo-terminal, which durevu opens like a serial line.
pty_commands() {
    section "Over the pseudo-terminal: $PTY"
    show gateway "$PTY"
    show scan "$PTY" 26 20 1
    show read "$PTY" 26.13 FFFF00h 61 text
    show write "$PTY" 26.13 100h ui_2 500 1000
    show read "$PTY" 26.13 100h 4 ui_2
    show programloader "$PTY" 26.20
    show application "$PTY" 26.33
    show address "$PTY" 26.13 26.12
    show typeplate "$PTY" 26.12
}

# Firmware: inspect a HEX file, name it after its type code, and flash it
# into 26.7 (which runs V1.0); the device then reports the new version.
# Last the net is updated from the folder: 26.33, left without an
# application, gets it.
firmware_commands() {
    section "Firmware"
    mkdir -p "$WORK/fw"
    cp "$ROOT/Demo/Firmware.hex" "$WORK/fw/Firmware.hex"
    cd "$WORK" || fail "no work directory."
    show info fw/Firmware.hex
    show rename fw/Firmware.hex
    ls fw
    echo
    show typeplate "$TCP" 26.7
    show upload fw/A90170_V11_B90060.hex "$TCP" 26.7
    show typeplate "$TCP" 26.7
    show upload fw/A90170_V11_B90060.hex "$PTY" 26.7
    # The whole net from the folder: a plan that only reads plates, then go.
    show update fw "$TCP" 26 1 40
    show update fw "$TCP" 26 1 40 go
    cd "$ROOT" || fail "no project directory."
}

# What a day brings besides: a device that does not answer, a firmware for
# another board, a device programmed twice. Then the day on a page.
report_commands() {
    section "The day on a page"
    cd "$WORK" || fail "no work directory."
    show typeplate "$TCP" 26.44
    show upload fw/A90170_V11_B90060.hex "$TCP" 26.20
    show upload fw/A90170_V11_B90060.hex "$TCP" 26.7 force
    show programloader "$TCP" 26.12
    unset DUREVU_REPORT
    show report "$WORK/day.html" "$WORK/day.jsonl"
    if [ -n "$PAGE" ]; then
        show report "$PAGE" "$WORK/day.jsonl"
        echo "The page: $PAGE"
    fi
    cd "$ROOT" || fail "no project directory."
}

main() {
    PAGE=""
    if [ $# -gt 0 ]; then
        PAGE=$(realpath -m -- "$1") || fail "no such place: $1"
    fi
    WORK=$(mktemp -d "${TMPDIR:-/tmp}/durevu-demo.XXXXXX") || fail "no temporary directory."
    build
    start_simulator
    export DUREVU_REPORT="$WORK/day.jsonl"
    tcp_commands
    pty_commands
    firmware_commands
    report_commands
    echo "Demo finished."
}

main "$@"
