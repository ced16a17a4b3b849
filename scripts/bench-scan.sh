#!/usr/bin/env bash
# Times `kd7263ctl scan` of every station, 1 to 247, on a bus of three
# simulated modules whose replies take the time they would on the wire
# (--line-time), at 9600 and at 115200 bit/s, beside the physical floor: the
# wire time of every request and of the three replies. Not a test: it prints
# figures and the goals they are held against. Usage: scripts/bench-scan.sh
# [BUILD_DIR] (default build/release, brought up to date first); RUNS=N sets
# the runs per figure (3).
set -euo pipefail
cd "$(dirname "$0")/.."

. scripts/bench-common.sh "${1:-}" 3
stations=3,120,247 # the last one too: a scan goes to the end

# Wall time of one run of a command, in microseconds; it must find all three.
time_scan_us() {
  local t0 t1 found
  t0=$(date +%s%N)
  found=$("$@" --json 2>/dev/null | grep -c '"id"') || true
  t1=$(date +%s%N)
  [ "$found" = 3 ] || { echo "found $found modules, not 3: $*" >&2; exit 1; }
  echo $(((t1 - t0) / 1000))
}
seconds() { awk -v us="$1" 'BEGIN { printf "%.2f s", us / 1000000 }'; }
# Bytes of the first frame sent (TX) or received (RX) in -v lines, which end
# "  TX BYTES" and, when answered, "  RX BYTES".
frame_bytes() {
  awk -v dir="$1" 'index($0, "  " dir " ") {
    s = substr($0, index($0, "  " dir " ") + length(dir) + 3); sub(/  .*/, "", s)
    print split(s, b, " "); exit }'
}

echo "kd7263ctl scan benchmark, $(date -u +%Y-%m-%d), stations 1-247, modules at $stations, $runs runs per figure, medians"
echo
printf '%-8s  %10s  %18s  %7s  %s\n' "rate" "scan" "wire floor" "ratio" "goal"
for rate in 9600 115200; do
  start_sim "bus$rate" --line-time --stations "$stations" --baud "$rate"
  export KD7263_PORTS=$tmp/bus$rate
  # The identity read and its reply as the tool puts them on the line.
  frames=$("$ctl" --baud "$rate" -v scan --stations 3 2>&1 >/dev/null)
  request=$(frame_bytes TX <<<"$frames")
  reply=$(frame_bytes RX <<<"$frames")
  # Ten bits a character (8 N 1): every station's request, the modules' replies.
  floor_us=$(((247 * request + 3 * reply) * 10 * 1000000 / rate))
  times=()
  for ((i = 0; i < runs; i++)); do
    times+=("$(time_scan_us "$ctl" --baud "$rate" scan)")
  done
  med=$(printf '%s\n' "${times[@]}" | median)
  goal=$([ "$rate" = 9600 ] && echo "<= 15 s" || echo "<= 5 s")
  printf '%-8s  %10s  %18s  %7s  %s\n' "$rate" "$(seconds "$med")" \
    "$(seconds "$floor_us") ($request+$reply B)" "$(awk -v a="$med" -v b="$floor_us" 'BEGIN { printf "%.1f", a / b }')" \
    "$goal"
done

# Side by side with mbpoll at 9600: the same stations, the same three
# modules, mbpoll given the scan's own allowance for a reply to begin as its
# time-out, runs interleaved.
start_sim bus-mbpoll --line-time --stations "$stations" --baud 9600
export KD7263_PORTS=$tmp/bus-mbpoll
frames=$("$ctl" --baud 9600 -v scan --stations 3 2>&1 >/dev/null)
# "TX 03 03 HI LO 00 NN ...": the identity read's first register and count.
read -r _ _ hi lo chi clo _ < <(grep -m1 -o '  TX [0-9A-F ]*' <<<"$frames" | sed 's/^  TX //')
first=$((16#$hi$lo)) count=$((16#$chi$clo))
window_ms=$(awk 'BEGIN { # the request and the reply'"'"'s first byte, silence 3.5 characters, turnaround 10
  printf "%d", int((9 * 10 * 1000 + 9599) / 9600) + int(3.5 * 10 * 1000 / 9600 + 0.999) + 10 }')
mbpoll_us() {
  local t0 t1 found
  t0=$(date +%s%N)
  found=$(mbpoll -m rtu -a 1:247 -b 9600 -P none -0 -r "$first" -c "$count" -o "0.0$window_ms" -1 -q \
    "$tmp/bus-mbpoll" 2>/dev/null | grep -c '^\[') || true
  t1=$(date +%s%N)
  echo $(((t1 - t0) / 1000))
}
ours=() theirs=()
for ((i = 0; i < runs; i++)); do
  ours+=("$(time_scan_us "$ctl" --baud 9600 scan)")
  theirs+=("$(mbpoll_us)")
done
a=$(printf '%s\n' "${ours[@]}" | median)
b=$(printf '%s\n' "${theirs[@]}" | median)
echo
echo "scan 1-247 at 9600 beside mbpoll -a 1:247 -o 0.0$window_ms (the same allowance, $window_ms ms for a reply to begin)"
printf '%-22s  %10s  %10s  %7s  %s\n' "" "kd7263ctl" "mbpoll" "ratio" "goal"
printf '%-22s  %10s  %10s  %7s  %s\n' "stations 1-247" "$(seconds "$a")" "$(seconds "$b")" \
  "$(awk -v a="$a" -v b="$b" 'BEGIN { printf "%.2f", a / b }')" "<= 1.05"

# find: what a rate where nothing answers costs, beside its allowance (the
# turnaround, 100 ms by default) and the probe's wire time. The cost is a
# find of one silent port at that rate less a find of a port that is not
# there (the process and its start), run in turns, the median of 21 such
# differences.
socat "pty,raw,echo=0,link=$tmp/silent" "pty,raw,echo=0,link=$tmp/silent-peer" &
pids+=($!)
until [ -e "$tmp/silent" ]; do sleep 0.02; done
find_once_us() {
  local t0 t1
  t0=$(date +%s%N)
  "$ctl" find --port "$1" --rate "$2" >/dev/null 2>&1 || true
  t1=$(date +%s%N)
  echo $(((t1 - t0) / 1000))
}
silent_cost_us() {
  local i costs=()
  for ((i = 0; i < 21; i++)); do
    costs+=($(($(find_once_us "$tmp/silent" "$1") - $(find_once_us "$tmp/missing" "$1"))))
  done
  printf '%s\n' "${costs[@]}" | median
}
# The probe's bytes, from its -v line.
probe=$({ "$ctl" -v find --port "$tmp/silent" --rate 115200 2>&1 || true; } | frame_bytes TX)
echo
printf '%-8s  %12s  %22s  %8s  %s\n' "rate" "silent rate" "allowance + probe" "excess" "goal"
for rate in 115200 9600 1200; do
  cost=$(silent_cost_us "$rate")
  ref_us=$((100000 + probe * 10 * 1000000 / rate))
  printf '%-8s  %12s  %22s  %8s  %s\n' "$rate" "$(ms "$cost")" "$(ms "$ref_us") (100 ms + $probe B)" \
    "$(ms $((cost - ref_us)))" "<= 10 ms"
done
