#!/usr/bin/env bash
# Times calibrations against the simulator. Not a test: it prints each
# wall time beside the settling it must wait, and the goal.
#  1. One point, the default rule (SD <= 0.1 °C, slope <= 0.05 °C/min over
#     60 s), a channel with 0.05 °C of noise: the wall time against the two
#     settling times it must wait (before the write and after it); the goal is
#     twice the settling time a wait at most, all together.
#  2. Three points unattended (--no-prompt), the simulator's profile taking
#     the four channels through 0, 50 and 100 °C and back: the wall time
#     against the earliest the six waits can end (each starts when the
#     reading has arrived at its point, or when the wait before it ended);
#     goal: no more than 5 s over, all waits together.
#  3. Three points with an operator: kd7263ctl asks for each point, the
#     simulator's --control file takes the channels there at once and Enter
#     is pressed: the wall time against the six settling times it must wait.
# Usage: scripts/bench-calibrate.sh [BUILD_DIR] (default build/release,
# brought up to date first); SETTLE=S for the first (default 60),
# POINT_SETTLE=S for the second (default 20, with --max-slope 0.3: twenty
# seconds of noise cannot judge a slope as fine as a minute's).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/bench-common.sh "${1:-}" 1

settle=${SETTLE:-60}
point_settle=${POINT_SETTLE:-20}
export XDG_DATA_HOME=$tmp/data XDG_CONFIG_HOME=$tmp/config KD7263_PORTS=$tmp/module:$tmp/points:$tmp/bath
unset KD7263_RECORDS

now_ms() { echo $(($(date +%s%N) / 1000000)); }

# 1. Noise of 0.05 °C on a channel 0.7 °C low, the default rule.
start_sim module --temp 1=24.3 --noise 1=0.05 --seed 1
t0=$(now_ms)
"$ctl" --port COM1 calibrate --channel 1 --reference 25 --settle "$settle" \
  --records "$tmp/records.sqlite" >"$tmp/out" 2>"$tmp/err" || { cat "$tmp/out" "$tmp/err" >&2; exit 1; }
t1=$(now_ms)
cat "$tmp/out"
awk -v wall=$((t1 - t0)) -v settle="$settle" 'BEGIN {
  printf "one point, noise 0.05 °C, default rule over %d s: %.1f s wall for two waits of at least %d s (goal <= %d s)\n",
    settle, wall / 1000, settle, 4 * settle }'

# 2. Three points: each plateau is held for the settling time and 10 s more
# (the as-found and as-left at 100 °C share one); 1 s between plateaus.
s=$point_settle hold=$((point_settle + 10))
profile() { # OFFSET: the channel reads this much off the reference
  local off=$1 t=1 out="" p
  for p in 0 50 100 50 0; do
    local len=$hold
    [ "$p" = 100 ] && len=$((2 * hold))
    out+="$(awk -v p="$p" -v o="$off" 'BEGIN { printf "%.1f", p + o }')@$t,"
    out+="$(awk -v p="$p" -v o="$off" 'BEGIN { printf "%.1f", p + o }')@$((t + len)),"
    t=$((t + len + 1))
  done
  echo "${out%,}"
}
start_sim points --temp 1=-2 --temp 2=-2 --temp 3=-2 --temp 4=-2 \
  --noise 1=0.05 --noise 2=0.05 --noise 3=0.05 --noise 4=0.05 --seed 2 \
  --profile 1="$(profile -0.4)" --profile 2="$(profile -0.4)" --profile 3="$(profile 0.3)" --profile 4="$(profile 0.3)"
started=$(now_ms)
"$ctl" --port COM2 calibrate --channel all --points 0,50,100 --no-prompt --settle "$s" --max-slope 0.3 \
  --settle-timeout $((4 * hold)) --reference-u 0.05 --records "$tmp/records.sqlite" >"$tmp/out" 2>"$tmp/err" ||
  [ "$(head -c 4 "$tmp/out")" = FAIL ] || { cat "$tmp/out" "$tmp/err" >&2; exit 1; }
ended=$(now_ms)
cat "$tmp/out"
grep -c '^SET 0x01F' "$tmp/points.log" | sed 's/^/offset writes: /'
# The earliest each wait can end: arrivals at 0, 50, 100 (as found), 100,
# 50, 0 (as left), each wait at least the settling time after the later of
# the arrival and the wait before it, measured from the simulator's start.
awk -v wall=$((ended - started)) -v s="$s" -v hold="$hold" 'BEGIN {
  t = 1; for (i = 0; i < 5; i++) { arrive[i] = t; len = (i == 2) ? 2 * hold : hold; t += len + 1 }
  order[0] = 0; order[1] = 1; order[2] = 2; order[3] = 2; order[4] = 3; order[5] = 4
  done = 0
  for (i = 0; i < 6; i++) { a = arrive[order[i]]; done = (done > a ? done : a) + s }
  over = wall / 1000 - done
  printf "three points unattended, settle %d s: %.1f s wall, the waits can end at %.1f s at the earliest, %.1f s over (goal <= 5 s)\n",
    s, wall / 1000, done, over }'

# 3. Three points, the operator played: each time kd7263ctl asks, the
# control file takes the channels to the point (0.4 °C low or 0.3 °C high)
# and Enter answers; the six waits can end no sooner than six settling times.
bring() { # POINT
  awk -v p="$1" 'BEGIN { printf "1=%.1f\n2=%.1f\n3=%.1f\n4=%.1f\n", p - 0.4, p - 0.4, p + 0.3, p + 0.3 }' >"$tmp/bath.control"
}
bring -20
start_sim bath --noise 1=0.05 --noise 2=0.05 --noise 3=0.05 --noise 4=0.05 --seed 3 --control "$tmp/bath.control"
started=$(now_ms)
coproc CAL { "$ctl" --port COM3 calibrate --channel all --points 0,50,100 --settle "$s" --max-slope 0.3 \
  --settle-timeout $((4 * s)) --reference-u 0.05 --records "$tmp/records.sqlite" 2>&1 >"$tmp/out"; }
cal_pid=$CAL_PID
asked=0
while IFS= read -r line <&"${CAL[0]}"; do
  echo "$line" >>"$tmp/err"
  case $line in
  *"bring the reference to "*)
    point=${line#*bring the reference to }
    bring "${point%% °C*}"
    echo >&"${CAL[1]}"
    asked=$((asked + 1))
    ;;
  esac
done
wait "$cal_pid" || [ "$(head -c 4 "$tmp/out")" = FAIL ] || { cat "$tmp/out" "$tmp/err" >&2; exit 1; }
ended=$(now_ms)
cat "$tmp/out"
grep -c '^SET 0x01F' "$tmp/bath.log" | sed 's/^/offset writes: /'
awk -v wall=$((ended - started)) -v s="$s" -v asked="$asked" 'BEGIN {
  printf "three points confirmed (%d asked), settle %d s: %.1f s wall for six waits of at least %d s, %.1f s over (goal <= 5 s)\n",
    asked, s, wall / 1000, 6 * s, wall / 1000 - 6 * s }'
