#!/usr/bin/env bash
# Times kd7263ctl side by side with mbpoll and with itself, in one run, on the
# module simulator over pseudo-terminals. Not a test: it prints figures and the
# goals they are held against. Usage: scripts/bench-cli.sh [BUILD_DIR] (default
# build/release, brought up to date first); RUNS=N sets the runs per figure (21).
set -euo pipefail
cd "$(dirname "$0")/.."

. scripts/bench-common.sh "${1:-}" 21
command -v mbpoll >/dev/null || { echo "mbpoll is not installed (scripts/install-deps.sh)" >&2; exit 1; }

# A pty pair nobody answers on; its A side is $tmp/NAME.
start_silent() {
  socat "pty,raw,echo=0,link=$tmp/$1" "pty,raw,echo=0,link=$tmp/$1-peer" &
  pids+=($!)
  until [ -e "$tmp/$1" ]; do sleep 0.02; done
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

# Wall and CPU time (user and system) of one run, in microseconds: "WALL CPU".
run_us() {
  python3 -c '
import resource, subprocess, sys, time
cpu = lambda: (lambda u: u.ru_utime + u.ru_stime)(resource.getrusage(resource.RUSAGE_CHILDREN))
c, t = cpu(), time.monotonic_ns()
r = subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
wall = (time.monotonic_ns() - t) // 1000
print(wall, int((cpu() - c) * 1e6))
sys.exit(r.returncode)' "$@" || { echo "failed: $*" >&2; exit 1; }
}

# pair: runs the commands in A[] and B[] alternately, $runs times each, and
# leaves the medians of their wall times in med_a and med_b, of their CPU
# times in cpu_a and cpu_b.
pair() {
  local wa=() wb=() ca=() cb=() i w c
  for ((i = 0; i < runs; i++)); do
    read -r w c < <(run_us "${A[@]}"); wa+=("$w"); ca+=("$c")
    read -r w c < <(run_us "${B[@]}"); wb+=("$w"); cb+=("$c")
  done
  med_a=$(printf '%s\n' "${wa[@]}" | median)
  med_b=$(printf '%s\n' "${wb[@]}" | median)
  cpu_a=$(printf '%s\n' "${ca[@]}" | median)
  cpu_b=$(printf '%s\n' "${cb[@]}" | median)
}

start_sim module
export KD7263_PORTS=$tmp/module
echo "kd7263ctl benchmark, $(date -u +%Y-%m-%d), $runs runs per figure, medians"
echo

# The register of channel 1's temperature, as kd7263ctl addresses it.
reg_hex=$("$ctl" -v read temperature --channel 1 2>&1 >/dev/null | sed -n 's/.*  TX .. .. \(..\) \(..\) .*/\1\2/p' | head -n 1)
ref=$((16#$reg_hex + 1)) # mbpoll counts references from 1
B=(mbpoll -m rtu -a 1 -b 9600 -P none -r "$ref" -c 1 -1 -q "$tmp/module")
for port in "$tmp/module" COM1; do
  A=("$ctl" --port "$port" read temperature --channel 1)
  pair
  [ "$port" = COM1 ] && single=$med_a
  label="read temperature --channel 1 --port $([ "$port" = COM1 ] && echo COM1 || echo PATH)"
  printf '%-46s wall %9s  vs mbpoll %9s  ratio %s (goal <= 0.5)\n' "$label" \
    "$(ms "$med_a")" "$(ms "$med_b")" "$(ratio "$med_a" "$med_b")"
  printf '%-46s CPU  %9s  vs mbpoll %9s  ratio %s (goal <= 3)\n' "" \
    "$(ms "$cpu_a")" "$(ms "$cpu_b")" "$(ratio "$cpu_a" "$cpu_b")"
done

# mbpoll sleeps 20 ms after it opens the line (its own choice, not the
# wire's): the time it spends in that sleep, measured with strace in runs of
# their own, taken off its wall time gives the fair reference.
if command -v strace >/dev/null; then
  sleeps=()
  for ((i = 0; i < 5; i++)); do
    strace -f -T -e trace=clock_nanosleep,nanosleep -o "$tmp/mbpoll.strace" "${B[@]}" >/dev/null 2>&1
    sleeps+=("$(awk '/sleep\(/ { t = $NF; gsub(/[<>]/, "", t); s += t } END { printf "%d", s * 1e6 }' "$tmp/mbpoll.strace")")
  done
  sleep_us=$(printf '%s\n' "${sleeps[@]}" | median)
  A=("$ctl" --port "$tmp/module" read temperature --channel 1)
  pair
  printf '%-46s wall %9s  vs mbpoll %9s  ratio %s (mbpoll less its %s sleep after opening)\n' \
    "read temperature --channel 1 --port PATH" "$(ms "$med_a")" "$(ms "$((med_b - sleep_us))")" \
    "$(ratio "$med_a" "$((med_b - sleep_us))")" "$(ms "$sleep_us")"
else
  echo "strace is not installed: mbpoll's own sleep is not measured (scripts/install-deps.sh)"
fi

A=("$ctl" read all)
B=("$ctl" read temperature --channel 1)
pair
printf '%-46s wall %9s  vs one read %7s  ratio %s (goal <= 2)\n' "read all" \
  "$(ms "$med_a")" "$(ms "$med_b")" "$(ratio "$med_a" "$med_b")"

# read all on a line with wire time (9600 8N1) against its floor: every
# request and reply on the wire, the module's 3.5 characters of silence
# (its floor 5 ms) and 3 ms to think before each reply, the host's frame
# silence (4 ms) before each request after the first. The quiet before a
# request is the silence alone until the line shows it repeats its replies.
start_sim wired --line-time
A=("$ctl" --port "$tmp/wired" read all)
B=("$ctl" --port "$tmp/wired" read temperature --channel 1)
pair
floor_us=$("$ctl" -v --port "$tmp/wired" read all 2>&1 >/dev/null | awk '
  / TX / && !/asked again to confirm/ {
    tx = $0; sub(/.*  TX /, "", tx); sub(/  RX .*/, "", tx)
    rx = $0; sub(/.*  RX /, "", rx)
    bytes = split(tx, t, " ") + split(rx, r, " ")
    us += bytes * 10 * 1e6 / 9600 + 5000 + 3000; n++
  }
  END { printf "%d %d", us + (n - 1) * 4000, n }')
read -r floor_us plan <<<"$floor_us"
requests=$("$ctl" -v --port "$tmp/wired" read all 2>&1 >/dev/null | grep -c '  TX ')
printf '%-46s wall %9s  vs floor %10s  ratio %s (goal <= 1.3)\n' "read all, wire time at 9600" \
  "$(ms "$med_a")" "$(ms "$floor_us")" "$(ratio "$med_a" "$floor_us")"
printf '%-46s %s requests on the wire: the plan'"'"'s %s and the reads of the first 120 ms asked again to confirm them\n' "" \
  "$requests" "$plan"
printf '%-46s wall %9s\n' "  one read there, for comparison" "$(ms "$med_b")"

# watch --interval 100 on that line: the interval it keeps (its header) and
# the rows' spacing (median), beside the floor of a row: its two reads'
# frames (8 + 13 and 8 + 7 bytes), the module's silence and 3 ms to think
# before each reply, the frame silence and 10 ms of quiet before each request.
"$ctl" --port "$tmp/wired" watch --interval 100 --count "$runs" >"$tmp/watch.csv" 2>"$tmp/watch.err"
kept=$(sed -n 's/^# interval: \([0-9]*\) ms$/\1/p' "$tmp/watch.csv")
spacing_us=$(awk -F, '/^[0-9]/ {
    split(substr($1, 12, 12), t, ":"); at = (t[1] * 3600 + t[2] * 60 + t[3]) * 1e6
    if (n++) print at - last; last = at }' "$tmp/watch.csv" | median)
row_floor_us=$((36 * 10 * 1000000 / 9600 + 2 * (5000 + 3000) + 2 * (4000 + 10000)))
printf '%-46s %10s  header %s ms, floor %s  (goal: 100 ms kept)\n' "watch --interval 100, wire time at 9600" \
  "$(ms "$spacing_us")" "$kept" "$(ms "$row_floor_us")"
[ -s "$tmp/watch.err" ] && printf '%-46s %s\n' "" "$(head -n 1 "$tmp/watch.err")"

# find: 16 ports, of which 13 missing, two silent and one module at 19200.
start_sim found --baud 19200
start_silent silent1
start_silent silent2
ports=()
for i in $(seq 1 16); do ports+=("$tmp/missing$i"); done
ports[4]=$tmp/silent1
ports[9]=$tmp/silent2
ports[13]=$tmp/found
find_runs=()
for ((i = 0; i < 5; i++)); do
  find_runs+=("$(KD7263_PORTS=$(IFS=:; echo "${ports[*]}") time_us "$ctl" find)")
done
printf '%-46s %10s  (goal <= 3 s; the window: about 70 s)\n' "find over 16 ports" \
  "$(ms "$(printf '%s\n' "${find_runs[@]}" | median)")"

# apply: a full snapshot of one module onto another that differs in every
# channel setting, and back, each with its read-back.
start_sim other --type 1=NTC --type 2=J --type 3=RES --type 4=PT100 --offset 1=1.5 --offset 2=-2 \
  --offset 3=0.3 --offset 4=7 --k-value 1=1 --k-value 2=2 --k-value 3=3 --k-value 4=4 \
  --b-value 1=10 --b-value 2=20 --b-value 3=30 --b-value 4=40 --disabled 1 --disabled 3
"$ctl" snapshot >"$tmp/first.json"
"$ctl" --port "$tmp/other" snapshot >"$tmp/second.json"
A=("$ctl" apply "$tmp/second.json")
B=("$ctl" apply "$tmp/first.json")
pair
changes=$("$ctl" apply "$tmp/second.json" --dry-run | wc -l)
printf '%-46s %10s  (%s changes each way; goal <= 2 s)\n' "apply a snapshot, with verify" \
  "$(ms "$(printf '%s\n%s\n' "$med_a" "$med_b" | median)")" "$changes"
echo
echo "one read for comparison: $(ms "$single")"
