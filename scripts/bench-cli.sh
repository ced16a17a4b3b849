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

# pair NAME_A NAME_B: runs the commands in A[] and B[] alternately, $runs
# times each, and leaves their medians in med_a and med_b.
pair() {
  local a=() b=() i
  for ((i = 0; i < runs; i++)); do
    a+=("$(time_us "${A[@]}")")
    b+=("$(time_us "${B[@]}")")
  done
  med_a=$(printf '%s\n' "${a[@]}" | median)
  med_b=$(printf '%s\n' "${b[@]}" | median)
}

start_sim module
export KD7263_PORTS=$tmp/module
echo "kd7263ctl benchmark, $(date -u +%Y-%m-%d), $runs runs per figure, medians"
echo

# The register of channel 1's temperature, as kd7263ctl addresses it.
reg_hex=$("$ctl" -v read temperature --channel 1 2>&1 >/dev/null | awk '/^TX/ { print $4 $5; exit }')
ref=$((16#$reg_hex + 1)) # mbpoll counts references from 1

A=("$ctl" read temperature --channel 1)
B=(mbpoll -m rtu -a 1 -b 9600 -P none -r "$ref" -c 1 -1 -q "$tmp/module")
pair
single=$med_a
printf '%-46s %10s  vs mbpoll %10s  ratio %s (goal <= 0.5)\n' "read temperature --channel 1" \
  "$(ms "$med_a")" "$(ms "$med_b")" "$(ratio "$med_a" "$med_b")"

A=("$ctl" read all)
B=("$ctl" read temperature --channel 1)
pair
printf '%-46s %10s  vs one read %8s  ratio %s (goal <= 2)\n' "read all" \
  "$(ms "$med_a")" "$(ms "$med_b")" "$(ratio "$med_a" "$med_b")"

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
