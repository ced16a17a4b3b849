#!/usr/bin/env bash
# Times a four-channel calibration against the simulator at the default
# settling time (60 s) and a band the simulator's noise stays in. Not a test:
# it prints the wall time beside the settling it must wait (once before the
# write, once after), and the goal: at most those waits + 10 s. The channels
# settle side by side, so the four together wait as long as one.
# Usage: scripts/bench-calibrate.sh [BUILD_DIR] (default build/release,
# brought up to date first); SETTLE=S for a shorter run.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/bench-common.sh "${1:-}" 1

settle=${SETTLE:-60}
export XDG_DATA_HOME=$tmp/data XDG_CONFIG_HOME=$tmp/config KD7263_PORTS=$tmp/module
unset KD7263_RECORDS

# Four channels 0.3 to 1.1 °C off 25 °C, each with a little noise.
start_sim module --temp 1=24.3 --temp 2=25.4 --temp 3=26.1 --temp 4=23.9 \
  --noise 1=0.02 --noise 2=0.02 --noise 3=0.02 --noise 4=0.02 --seed 1

t0=$(date +%s%N)
"$ctl" calibrate --channel all --reference 25 --settle "$settle" --band 0.2 \
  --records "$tmp/records.sqlite" >"$tmp/out" 2>"$tmp/err" || { cat "$tmp/out" "$tmp/err" >&2; exit 1; }
t1=$(date +%s%N)

wall_ms=$(((t1 - t0) / 1000000))
waits_ms=$((2 * settle * 1000))
cat "$tmp/out"
awk -v wall="$wall_ms" -v waits="$waits_ms" 'BEGIN {
  printf "four channels, settle %d s: %.1f s wall, %.1f s of settling to wait, %.1f s over (goal <= 10 s)\n",
    waits / 2000, wall / 1000, waits / 1000, (wall - waits) / 1000 }'
