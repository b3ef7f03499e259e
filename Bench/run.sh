#!/bin/sh
# Builds the benchmarks (Release) and runs them all, one after another, each
# printing its figures beside those of its reference tools.
#   Bench/run.sh            default runs
#   Bench/run.sh quick      fewer runs, for a first look
set -eu
cd "$(dirname "$0")/.."
build=build-bench
# Static, as the figures below were taken: the start of a process is part
# of every command's time.
cmake -S . -B $build -DCMAKE_BUILD_TYPE=Release -DDUREVU_BENCH=ON -DDUREVU_TESTS=OFF -DDUREVU_STATIC=ON >/dev/null
cmake --build $build -j2 --target durevu durevu-sim BenchTransport BenchScan BenchInfo BenchUpload BenchUpdate BenchLine BenchReport BenchDayReport >/dev/null
if [ "${1:-}" = quick ]; then
    transport=0.5 runs=1 line=upload16 report="5 1" day="1 20000"
else
    transport=2 runs=5 line=all report="" day=""
fi
echo "== machine: $(nproc) cores, $(uname -srm), $(date -u +%Y-%m-%d)"
echo "== transport: exchanges per second, bus client against reference clients"
$build/Bench/BenchTransport $transport
echo "== scan of 254 present devices"
$build/Bench/BenchScan $runs
echo "== info on a HEX file just under 16 MiB"
$build/Bench/BenchInfo $runs
echo "== upload of a 64 KiB firmware over TCP"
$build/Bench/BenchUpload $runs
echo "== update of ten devices against the ten uploads it replaces, over TCP"
$build/Bench/BenchUpdate $runs
echo "== what a user waits for on a 57600-baud line (paced simulator)"
$build/Bench/BenchLine $line
echo "== what the run record costs (DUREVU_REPORT), scan and upload over TCP"
# shellcheck disable=SC2086
$build/Bench/BenchReport $report
echo "== durevu report on 100,000 run records, beside jq counting their outcomes"
# shellcheck disable=SC2086
$build/Bench/BenchDayReport $day
