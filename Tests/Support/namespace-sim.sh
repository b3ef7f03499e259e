# Sourced by the tests that look at ports from outside: a work folder that
# is removed at the end, the check that this machine gives root mounts in a
# private mount namespace (exit 77, skipped, where it does not), and the
# simulator started on a pseudo-terminal link in that folder. Expects SIM,
# the simulator's path; leaves WORK and SIM_PID.
WORK=$(mktemp -d)
SIM_PID=""
cleanup() {
    [ -n "$SIM_PID" ] && kill "$SIM_PID" 2>/dev/null && wait "$SIM_PID" 2>/dev/null
    rm -rf "$WORK"
}
trap cleanup EXIT

# Some containers give root a namespace but no mounts in it.
if ! unshare -m --propagation private sh -c "mount -t tmpfs none '$WORK'" 2>/dev/null; then
    echo "skipped: no mounts in a private mount namespace here"
    exit 77
fi

"$SIM" --pty "$WORK/sim-pty" --log "$WORK/sim.log" >"$WORK/sim.out" 2>&1 &
SIM_PID=$!
# Bounded wait for the simulator's link: at most 10 s.
tries=0
while [ ! -L "$WORK/sim-pty" ] && [ $tries -lt 100 ]; do
    sleep 0.1
    tries=$((tries + 1))
done
if [ ! -L "$WORK/sim-pty" ]; then
    echo "the simulator did not start"
    cat "$WORK/sim.out"
    exit 1
fi
