#!/bin/sh
# Builds the libFuzzer targets with clang++ and runs each for a while.
#   Fuzz/run.sh [seconds per target] [target ...]
# Every target first replays its kept findings (Fuzz/regressions/<target>),
# then fuzzes from its seeds (Fuzz/corpus/<target>) into a scratch corpus.
# Prints one line per target: executions, corpus size, result.
set -eu
cd "$(dirname "$0")/.."
seconds=${1:-30}
[ $# -gt 0 ] && shift
targets=${*:-"FuzzHex FuzzFrame FuzzGateway FuzzParams FuzzNumbers FuzzRecordScan"}
# DUREVU_FUZZ_BUILD names a clang++ build configured with -DDUREVU_FUZZ=ON
# already (CI's clang build, which builds the targets with everything else);
# without it the targets get a build of their own.
build=${DUREVU_FUZZ_BUILD:-build-fuzz}
if [ -z "${DUREVU_FUZZ_BUILD:-}" ]; then
    CXX=clang++ cmake -S . -B $build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDUREVU_FUZZ=ON -DDUREVU_TESTS=OFF -DDUREVU_WERROR=ON >/dev/null
fi
# shellcheck disable=SC2086
cmake --build $build -j2 --target $targets >/dev/null
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT INT TERM
# One target per core at a time: each still fuzzes for the whole time on a
# core of its own, and CI waits for the longest wave, not for every target.
jobs=$(nproc 2>/dev/null || echo 2)

# Replays the target's kept findings, then fuzzes it; its report goes to
# $scratch/<target>.report and its verdict to $scratch/<target>.status.
fuzz_one() {
    target=$1
    binary=$build/Fuzz/$target
    report="$scratch/$target.report"
    if [ -d Fuzz/regressions/$target ] && [ -n "$(ls Fuzz/regressions/$target)" ]; then
        if ! $binary Fuzz/regressions/$target/* >"$scratch/$target.replay" 2>&1; then
            { echo "$target: a kept finding fails again"; tail -n 20 "$scratch/$target.replay"; } >"$report"
            echo 1 >"$scratch/$target.status"
            return
        fi
    fi
    mkdir -p "$scratch/$target"
    if $binary "$scratch/$target" Fuzz/corpus/$target -max_total_time="$seconds" -max_len=4096 \
        -timeout=10 -rss_limit_mb=2048 -artifact_prefix="$scratch/$target-" -print_final_stats=1 \
        >"$scratch/$target.log" 2>&1; then
        runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$scratch/$target.log")
        echo "$target: $runs executions, corpus $(ls "$scratch/$target" Fuzz/corpus/$target | grep -vc ':$') inputs, no finding" >"$report"
        echo 0 >"$scratch/$target.status"
    else
        { echo "$target: FINDING"; tail -n 30 "$scratch/$target.log"; } >"$report"
        ls "$scratch"/"$target"-* 2>/dev/null && cp "$scratch"/"$target"-* Fuzz/ 2>/dev/null || true
        echo 1 >"$scratch/$target.status"
    fi
}

running=0
for target in $targets; do
    fuzz_one "$target" &
    running=$((running + 1))
    if [ "$running" -ge "$jobs" ]; then
        wait
        running=0
    fi
done
wait

status=0
for target in $targets; do
    cat "$scratch/$target.report"
    [ "$(cat "$scratch/$target.status" 2>/dev/null || echo 1)" = 0 ] || status=1
done
exit $status
