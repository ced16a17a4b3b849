#!/usr/bin/env bash
# Soak benchmark of the window's request path: builds the soak program and
# the module simulator (dev preset) and clicks through every read button and
# read-back writes for N cycles against the simulator, faults sprinkled in;
# then soaks kd7263ctl: one `watch` process reading every channel and the
# module temperature for M rows.
#   scripts/soak.sh [--cycles N] [--round N] [--ctl-cycles M]
#   defaults: 10000 window cycles (about 80 min), 100000 kd7263ctl rows (about 20 min)
# Prints wrong values, time-outs, refusals, stuck clicks and the RSS at the
# start and end; exits 1 when a value was wrong, a click stuck, a reply went
# missing without a fault, or RSS grew by 1 MB or more after the first round.
# Not part of scripts/test.sh.
set -euo pipefail
cd "$(dirname "$0")/.."

case "${1:-}" in -h|--help) sed -n '2,12s/^# \{0,1\}//p' "$0"; exit 0 ;; esac

ctl_cycles=100000
window_args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --ctl-cycles) ctl_cycles=$2; shift 2 ;;
    *) window_args+=("$1"); shift ;;
  esac
done

scripts/install-deps.sh
cmake --preset dev >/dev/null
cmake --build --preset dev -j 2 --target kd7263-soak kd7263-sim kd7263ctl >/dev/null
echo "=== soak: $(date -u '+%Y-%m-%d %H:%M UTC') ==="
status=0
QT_QPA_PLATFORM=offscreen KD_BIN_DIR="$PWD/build/dev" build/dev/bench/soak/kd7263-soak "${window_args[@]}" || status=1

[ "$ctl_cycles" -gt 0 ] || exit $status
tmp=$(mktemp -d)
sim_pid=
cleanup() { [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null; wait 2>/dev/null || true; rm -rf "$tmp"; }
trap cleanup EXIT
build/dev/tools/kd7263-sim/kd7263-sim --link "$tmp/module" --fixed >"$tmp/sim.log" &
sim_pid=$!
until grep -q '^LISTENING' "$tmp/sim.log" 2>/dev/null; do sleep 0.02; done

rss_kb() { awk '/^VmRSS/ { print $2 }' "/proc/$1/status" 2>/dev/null || true; }
start=$(date +%s)
build/dev/cli/kd7263ctl --port "$tmp/module" watch --interval 1 --count "$ctl_cycles" >"$tmp/rows.csv" &
ctl_pid=$!
sleep 2
rss_start=$(rss_kb "$ctl_pid")
rss_end=$rss_start
while kill -0 "$ctl_pid" 2>/dev/null; do
  r=$(rss_kb "$ctl_pid")
  [ -n "$r" ] && rss_end=$r
  sleep 1
done
wait "$ctl_pid" || status=1
secs=$(($(date +%s) - start))
# The simulator's fixed values: channels 25, 24.5, 26, 23.5; module 31.5.
read -r rows wrong missed < <(awk -F, 'NR > 1 { n++; if ($7 != "ok") m++; else if ($2 != "25" || $3 != "24.5" || $4 != "26" || $5 != "23.5" || $6 != "31.5") w++ }
  END { print n + 0, w + 0, m + 0 }' "$tmp/rows.csv")
growth=$((rss_end - rss_start))
echo "kd7263ctl soak: $rows rows in $secs s (one watch process, 2 requests a row)"
echo "  wrong values $wrong, missed rows $missed"
echo "  RSS after 2 s $((rss_start / 1024)).$(((rss_start % 1024) * 10 / 1024)) MB, at the end $((rss_end / 1024)).$(((rss_end % 1024) * 10 / 1024)) MB: growth $growth kB"
if [ "$rows" -ne "$ctl_cycles" ] || [ "$wrong" -ne 0 ] || [ "$missed" -ne 0 ] || [ "$growth" -ge 1024 ]; then
  echo "  FAIL"; status=1
else
  echo "  PASS"
fi
exit $status
