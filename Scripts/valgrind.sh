#!/bin/sh
# Runs every test of a build directory under Valgrind's memcheck, child
# processes (the durevu and durevu-sim binaries the tests start) included.
#   Scripts/valgrind.sh <build dir> [parallel jobs]
# Fails when any process reports a memory error or a definite or indirect leak.
set -eu
build=${1:?usage: Scripts/valgrind.sh <build dir> [jobs]}
jobs=${2:-8}
logs=$(mktemp -d)
ctest --test-dir "$build" -N --show-only=json-v1 > "$logs/tests.json"
python3 - "$logs" "$jobs" <<'PY'
import json, os, subprocess, sys, concurrent.futures
logs, jobs = sys.argv[1], int(sys.argv[2])
tests = json.load(open(os.path.join(logs, "tests.json")))["tests"]
valgrind = ["valgrind", "--tool=memcheck", "--trace-children=yes",
            "--trace-children-skip=/usr/bin/*,/bin/*", "--leak-check=full",
            "--errors-for-leak-kinds=definite,indirect", "--error-exitcode=99",
            "--log-file=" + os.path.join(logs, "vg.%p.log")]
def run(test):
    wd = next((p["value"] for p in test.get("properties", []) if p["name"] == "WORKING_DIRECTORY"), None)
    done = subprocess.run(valgrind + test["command"], cwd=wd, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, timeout=1800)
    return test["name"], done.returncode
failed = []
with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
    for name, code in pool.map(run, tests):
        if code != 0:
            failed.append((name, code))
bad = []
for log in os.listdir(logs):
    if log.startswith("vg."):
        text = open(os.path.join(logs, log), errors="replace").read()
        if "ERROR SUMMARY: 0 errors" not in text and "ERROR SUMMARY" in text:
            bad.append(log)
print(f"{len(tests)} tests under memcheck, {len(failed)} failed, {len(bad)} processes with memcheck errors")
for name, code in failed:
    print(f"  failed: {name} (exit {code})")
for log in bad:
    print(f"  errors: {os.path.join(logs, log)}")
sys.exit(1 if failed or bad else 0)
PY
