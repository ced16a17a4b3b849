# What the benchmark scripts share; they source it with their first argument
# and their number of runs per figure:
#   . scripts/bench-common.sh "${1:-}" 21
# The build to time (default build/release, brought up to date first) in
# $ctl and $sim, RUNS=N over the default in $runs, a temporary folder $tmp
# whose simulators (start_sim) end with the script, and the timing helpers.

build=${1:-build/release}
runs=${RUNS:-$2}
if [ "$build" = build/release ]; then
  cmake --preset release >/dev/null
  cmake --build --preset release -j2 --target kd7263ctl kd7263-sim >/dev/null
fi
ctl=$build/cli/kd7263ctl
sim=$build/tools/kd7263-sim/kd7263-sim

. scripts/bench-tmp.sh

# start_sim NAME OPTIONS...: a simulated module (or bus) linked at $tmp/NAME.
start_sim() {
  local name=$1; shift
  "$sim" --link "$tmp/$name" --fixed "$@" >"$tmp/$name.log" &
  pids+=($!)
  until grep -q '^LISTENING' "$tmp/$name.log" 2>/dev/null; do sleep 0.02; done
}

. scripts/bench-timing.sh # time_us, median, ms
