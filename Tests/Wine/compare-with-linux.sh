#!/usr/bin/env bash
# durevu.exe under Wine against the Linux durevu, byte for byte: every
# command, over a COM port and over TCP, run by both programs against the
# Linux durevu-sim; their standard output, standard error, exit status and
# (where a case records one) trace must be the same.
#
#   compare-with-linux.sh <durevu> <durevu-sim> <durevu.exe> [<wine64>]
#
# Each of the four runs (Linux or Wine, serial or TCP) gets a fresh simulator
# with the same bus, so that the commands that change the bus (address,
# write, upload) and the fault rules, which count requests, meet the same
# state in every run. The serial line is called COM5 on both sides: a link
# of that name in the working directory for Linux, the prefix's
# dosdevices/com5 for Wine, both pointing at the simulator's
# pseudo-terminal.
#
# WINEPREFIX, when set, is used (and made there on its first use); else a
# prefix is made in the temporary directory, which takes some 15 s.
# DUREVU_WINE_KEEP=1 keeps the temporary directory for a look afterwards.
# Exit status 0 when every case matches, 1 when one differs, 2 when the
# comparison could not be run. The table of cases goes to standard output.
# The simulator's TCP port, which differs from run to run, is written PORT
# in outputs and traces before they are compared.
set -u

if [ $# -lt 3 ]; then
    echo "usage: $0 <durevu> <durevu-sim> <durevu.exe> [<wine64>]"
    exit 2
fi
LINUX_DUREVU=$(readlink -f "$1")
SIM=$(readlink -f "$2")
WINDOWS_DUREVU=$(readlink -f "$3")
WINE=${4:-/usr/lib/wine/wine64}
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)

WORK=""
SIM_PID=""
SERVER_PID=""
WINESERVER="$(dirname "$WINE")/wineserver"

stop_simulator() {
    if [ -n "$SIM_PID" ]; then
        kill "$SIM_PID" 2>/dev/null
        wait "$SIM_PID" 2>/dev/null
        SIM_PID=""
    fi
}

# A Wine server of our own for the Windows runs, not one that a wine run
# starts: that one would write to the run's standard error, and (as a
# session leader) take the pseudo-terminal for its terminal and dump its
# state there when the simulator is killed. Only this server is ended
# afterwards, so that a prefix in use by other programs is left alone.
start_wineserver() {
    "$WINESERVER" -p -f 2>>"$WORK/wineserver.log" &
    SERVER_PID=$!
    local tries
    for ((tries = 0; tries < 100; tries++)); do
        find "/proc/$SERVER_PID/fd" -lname 'socket:*' 2>/dev/null | grep -q . && return 0
        kill -0 "$SERVER_PID" 2>/dev/null || break
        sleep 0.05
    done
    SERVER_PID=""
    fail "the Wine server did not start (see $WORK/wineserver.log)."
}

stop_wineserver() {
    if [ -n "$SERVER_PID" ]; then
        kill "$SERVER_PID" 2>/dev/null
        wait "$SERVER_PID" 2>/dev/null
        SERVER_PID=""
    fi
}

cleanup() {
    stop_simulator
    stop_wineserver
    if [ -n "$WORK" ] && [ "${DUREVU_WINE_KEEP:-0}" != 1 ]; then
        rm -rf "$WORK"
    fi
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

fail() {
    echo "compare-with-linux: $*"
    exit 2
}

for tool in "$LINUX_DUREVU" "$SIM" "$WINDOWS_DUREVU" "$WINE"; do
    [ -x "$tool" ] || [ -f "$tool" ] || fail "$tool not found."
done

WORK=$(mktemp -d "${TMPDIR:-/tmp}/durevu-wine.XXXXXX") || fail "no temporary directory."
export WINEDEBUG=-all
export WINEPREFIX=${WINEPREFIX:-$WORK/prefix}
# Wine turns the arguments into the Windows command line in the locale's
# encoding; the Linux program takes them as bytes. UTF-8 on both sides.
export LC_ALL=C.UTF-8
unset DUREVU_TIMEOUT DUREVU_TRACE
# The simulated devices come up at once after a start; one case keeps the
# real second.
export DUREVU_START_PAUSE=0

# The demo bus, a device that never answers (26.40) and the faults the cases
# below meet: one damaged plate reply (the first plate read of 26.12), read
# again; one lost segment reply in the upload, whose segment is sent again.
make_bus() {
    cat "$ROOT/Simulator/demo.cfg"
    cat <<'EOF'

fault drop any device 26.40
fault badcrc read device 26.12 location FFFFF0 times 1
fault drop write device 26.7 location 000040 times 1
EOF
}

make_prefix() {
    [ -d "$WINEPREFIX/dosdevices" ] && return 0
    timeout 120 "$WINE" cmd /c exit >/dev/null 2>&1
    [ -d "$WINEPREFIX/dosdevices" ] || fail "no Wine prefix at $WINEPREFIX."
    # The server that made it ends before ours starts.
    timeout 30 "$WINESERVER" -w 2>/dev/null
}

# Starts a fresh simulator on the bus: SIM_TCP, the pseudo-terminal behind
# COM5 on both sides.
start_simulator() {
    local dir=$1
    rm -f "$dir/sim.port" "$dir/sim.log"
    "$SIM" --config "$WORK/bus.cfg" --tcp 0 --port-file "$dir/sim.port" --pty "$dir/tty" \
        --log "$dir/sim.log" >"$dir/sim.out" 2>&1 &
    SIM_PID=$!
    local tries
    for ((tries = 0; tries < 100; tries++)); do
        grep -q 'Pseudo-terminal' "$dir/sim.out" 2>/dev/null && [ -s "$dir/sim.port" ] && break
        kill -0 "$SIM_PID" 2>/dev/null || { cat "$dir/sim.out"; SIM_PID=""; fail "the simulator did not start."; }
        sleep 0.1
    done
    [ -s "$dir/sim.port" ] || fail "the simulator did not start within 10 s."
    SIM_TCP="127.0.0.1:$(cat "$dir/sim.port")"
    local pty
    pty=$(readlink -f "$dir/tty")
    ln -sfn "$pty" "$dir/run/COM5"
    ln -sfn "$pty" "$WINEPREFIX/dosdevices/com5"
}

# Runs one program with the words given, in the run directory, bounded in
# time; its output, errors and status go to files named after the case.
run_program() {
    local platform=$1 out=$2
    shift 2
    if [ "$platform" = linux ]; then
        timeout 60 "$LINUX_DUREVU" "$@" >"$out.stdout" 2>"$out.stderr"
    else
        timeout 60 "$WINE" "$WINDOWS_DUREVU" "$@" >"$out.stdout" 2>"$out.stderr"
    fi
    echo $? >"$out.status"
}

# The trace without what differs from one run to the next: the times of
# its events, and the date and process number in its header.
normalize_trace() {
    sed -E -e 's/^[0-9]+\.[0-9]{3} /+ /' \
        -e 's/^(# [^ ]+ [^ ]+) .* pid [0-9]+:/\1 <time> pid <pid>:/' "$1"
}

# The cases: a name, then the words of durevu; IF stands for the interface.
# A name may carry settings: "name@TIMEOUT=0.3" and "name@TRACE".
CASES=(
    "help|help"
    "version|version"
    "no-command|"
    "unknown-command|frobnicate IF"
    "gateway|gateway IF"
    "typeplate-damaged-read-again@TRACE|typeplate IF 26.12"
    "scan|scan IF 26 1 14"
    "scan-default-range|scan IF 27"
    "typeplate|typeplate IF 26.7"
    "typeplate-loader-only|typeplate IF 26.33"
    "read-hex|read IF 26.7 100h 4 hex_4"
    "read-float|read IF 26.7 104h 4 float"
    "read-utf8-label|read IF 26.12 FFFF00h 61 text"
    "read-signed|read IF 26.7 108h 4 si_2"
    "write-fix|write IF 26.7 200h fix1_2 -03.2 1.2 3.4"
    "read-written|read IF 26.7 200h 6 fix1_2"
    "write-label-utf8|write IF 26.7 FFFF00h text Küche~links"
    "read-label|read IF 26.7 FFFF00h 61 text"
    "programloader|programloader IF 26.7"
    "application@PAUSE=1|application IF 26.7"
    "application-none|application IF 26.33"
    "address|address IF 26.12 26.13"
    "typeplate-moved|typeplate IF 26.13"
    "refused-address-taken|address IF 26.13 26.7"
    "refused-count|read IF 26.7 100h 65"
    "refused-address|typeplate IF 26.300"
    "refused-format|write IF 26.7 200h ui_5 1"
    "refused-absent|typeplate IF 26.99"
    "timeout-silent@TIMEOUT=0.3|typeplate IF 26.40"
    "timeout-then-answer@TIMEOUT=0.3|scan IF 26 39 41"
    "timeout-setting-bad@TIMEOUT=abc|gateway IF"
    "trace@TRACE|gateway IF"
    "trace-timeout@TRACE@TIMEOUT=0.3|typeplate IF 26.40"
    "info|info fw/Firmware.hex"
    "info-missing|info fw/Missing.hex"
    "rename|rename fw/Renamed.hex"
    "upload-repeated-segment@TIMEOUT=0.3|upload fw/A90170_V11_B90060.hex IF 26.7"
    "typeplate-uploaded|typeplate IF 26.7"
    "update-plan|update fw IF 26 1 39"
    "update-go|update fw IF 26 1 39 go"
    "open-failure|gateway NOWHERE"
    "usb-serial-none|gateway usb:DUREVU-NONE"
)

# The interface for the link: the COM port, or TCP. For open-failure, a
# port that does not exist: COM9 has no link on either side, and nothing
# listens on TCP port 1.
interface_of() {
    local link=$1 word=$2
    case "$word" in
    IF) [ "$link" = serial ] && echo COM5 || echo "$SIM_TCP" ;;
    NOWHERE) [ "$link" = serial ] && echo COM9 || echo 127.0.0.1:1 ;;
    *) echo "$word" ;;
    esac
}

run_case() {
    local platform=$1 link=$2 dir=$3 entry=$4
    local name=${entry%%|*} words=${entry#*|}
    local base=${name%%@*} settings=""
    [[ "$name" == *@* ]] && settings=${name#*@}
    local args=() word
    for word in $words; do
        args+=("$(interface_of "$link" "$word")")
    done
    # A text to write is one word; its blank is written as "~" above and
    # turned back here.
    local i
    for i in "${!args[@]}"; do
        args[i]=${args[i]//\~/ }
    done
    local env=()
    [[ "$settings" == *TIMEOUT=* ]] && env+=("DUREVU_TIMEOUT=$(sed -E 's/.*TIMEOUT=([^@]*).*/\1/' <<<"$settings")")
    [[ "$settings" == *TRACE* ]] && env+=("DUREVU_TRACE=trace-$base.txt")
    [[ "$settings" == *PAUSE=* ]] && env+=("DUREVU_START_PAUSE=$(sed -E 's/.*PAUSE=([^@]*).*/\1/' <<<"$settings")")
    (cd "$dir/run" && for setting in "${env[@]}"; do export "$setting"; done &&
        run_program "$platform" "$dir/$base" "${args[@]}")
    if [ -f "$dir/run/trace-$base.txt" ]; then
        normalize_trace "$dir/run/trace-$base.txt" >"$dir/$base.trace"
    fi
}

# The simulator is killed while durevu waits for the reply of a silent
# device: the serial line is lost, the TCP connection closed.
run_lost_line() {
    local platform=$1 link=$2 dir=$3
    local before
    before=$(wc -l <"$dir/sim.log")
    (cd "$dir/run" && export DUREVU_TIMEOUT=5 &&
        run_program "$platform" "$dir/lost-line" typeplate "$(interface_of "$link" IF)" 26.40) &
    local runner=$! tries
    for ((tries = 0; tries < 200; tries++)); do
        [ "$(wc -l <"$dir/sim.log")" -gt "$before" ] && break
        sleep 0.05
    done
    sleep 0.2
    kill -9 "$SIM_PID" 2>/dev/null
    wait "$SIM_PID" 2>/dev/null
    SIM_PID=""
    wait "$runner"
}

run_all() {
    local platform=$1 link=$2
    local dir="$WORK/$platform-$link"
    mkdir -p "$dir/run/fw"
    cp "$ROOT/Demo/Firmware.hex" "$dir/run/fw/Firmware.hex"
    cp "$ROOT/Demo/Firmware.hex" "$dir/run/fw/Renamed.hex"
    cp "$ROOT/Demo/Firmware.hex" "$dir/run/fw/A90170_V11_B90060.hex"
    start_simulator "$dir"
    [ "$platform" = windows ] && start_wineserver
    local entry
    for entry in "${CASES[@]}"; do
        run_case "$platform" "$link" "$dir" "$entry"
    done
    run_lost_line "$platform" "$link" "$dir"
    stop_simulator
    ls "$dir/run/fw" >"$dir/files-after"
    stop_wineserver
    # Each simulator listens on a port of its own; the port in messages and
    # traces is the one thing of the TCP runs that may differ.
    local port
    port=$(sed -E 's/.*://' <<<"$SIM_TCP")
    sed -i -E "s/127\.0\.0\.1:$port([^0-9]|$)/127.0.0.1:PORT\1/g" "$dir"/*.stdout "$dir"/*.trace
}

# Prints "same" or "different" for one case over one link and, for a
# difference, what differs on standard error of this script's log.
compare_case() {
    local link=$1 base=$2 kind
    local linux="$WORK/linux-$link/$base" windows="$WORK/windows-$link/$base"
    for kind in stdout stderr status trace; do
        [ -f "$linux.$kind" ] || [ -f "$windows.$kind" ] || continue
        if ! cmp -s "$linux.$kind" "$windows.$kind"; then
            {
                echo "--- $base over $link: $kind differs (Linux, then Windows)"
                diff <(od -c "$linux.$kind" 2>&1) <(od -c "$windows.$kind" 2>&1) | head -40
            } >>"$WORK/differences"
            echo different
            return
        fi
    done
    echo same
}

# What the Linux runs must show for the comparison to mean anything: two
# programs that both failed to reach the simulator would print the same.
# Each line: the link (or "both"), the case's file, a text it contains.
EXPECTED=(
    "both|gateway.stdout|A90100 V2.1 B90010"
    "both|scan.stdout|Büro 2 OG"
    "both|typeplate-damaged-read-again.stdout|A90171 V1.2 B90060"
    "both|read-label.stdout|Küche links"
    "both|timeout-silent.stdout|026.040: No response."
    "both|trace.trace|< C11A01FFFFF007"
    "both|upload-repeated-segment.stdout|failed .. repeat #1"
    "both|upload-repeated-segment.stdout|Programming device successful."
    "serial|lost-line.stdout|Line lost."
    "tcp|lost-line.stdout|Connection closed by server."
    "serial|open-failure.stdout|Open failure."
    "tcp|open-failure.stdout|Unable to connect to server."
    "tcp|timeout-silent.stdout|Socket receive failure."
)

check_expectations() {
    local failed=0 entry link file text each
    for entry in "${EXPECTED[@]}"; do
        IFS='|' read -r link file text <<<"$entry"
        for each in serial tcp; do
            [ "$link" = both ] || [ "$link" = "$each" ] || continue
            if ! grep -qF -- "$text" "$WORK/linux-$each/$file" 2>/dev/null; then
                echo "The Linux run over $each lacks \"$text\" in $file; nothing is compared."
                failed=1
            fi
        done
    done
    return "$failed"
}

main() {
    make_bus >"$WORK/bus.cfg"
    make_prefix
    local link platform
    for link in serial tcp; do
        for platform in linux windows; do
            run_all "$platform" "$link"
        done
    done

    check_expectations || return 1
    local failed=0 entry base serial tcp
    printf '%-40s %-10s %-10s\n' case COM TCP
    for entry in "${CASES[@]}" "lost-line|"; do
        base=${entry%%|*}
        base=${base%%@*}
        serial=$(compare_case serial "$base")
        tcp=$(compare_case tcp "$base")
        printf '%-40s %-10s %-10s\n' "$base" "$serial" "$tcp"
        [ "$serial" = same ] && [ "$tcp" = same ] || failed=1
    done
    for link in serial tcp; do
        if ! cmp -s "$WORK/linux-$link/files-after" "$WORK/windows-$link/files-after"; then
            echo "The files after the runs over $link differ."
            failed=1
        fi
    done
    if [ "$failed" -ne 0 ]; then
        echo
        cat "$WORK/differences" 2>/dev/null
    fi
    return "$failed"
}

main
