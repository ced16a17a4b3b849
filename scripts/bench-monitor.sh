#!/bin/bash
# The bus monitor: misframed and wrongly paired exchanges on a line whose
# bytes come in lumps (0-20 ms apart, as from a USB adapter), beside a
# framer that splits by silence alone; then the CPU of `kd7263ctl monitor`
# listening to a fully loaded line.
#   scripts/bench-monitor.sh [BUILD_DIR]   (default build/release)
#   EXCHANGES=N SECONDS_LOADED=S           (default 100000, 20)
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/bench-common.sh "${1:-}" 1
if [ "$build" = build/release ]; then
  cmake --build --preset release -j2 --target kd7263-monitorbench >/dev/null
fi
bench=$build/bench/monitor/kd7263-monitorbench
baud=115200
loaded=${SECONDS_LOADED:-20}

echo "== framing, $(date -u +%F)"
"$bench" --exchanges "${EXCHANGES:-100000}" --baud $baud

socat pty,raw,echo=0,link="$tmp/feed" pty,raw,echo=0,link="$tmp/tap" &
pids+=($!)
until [ -e "$tmp/tap" ] && [ -e "$tmp/feed" ]; do sleep 0.02; done
# listen OUTPUT [OPTIONS...]: the monitor's CPU over $loaded s of a fully
# loaded line, its output kept in $tmp/OUTPUT.
listen() {
  local output=$1; shift
  echo "== CPU while listening to a fully loaded line at $baud for $loaded s, output: $output"
  /usr/bin/time -f '%U %S %e' -o "$tmp/time" \
    "$ctl" --port "$tmp/tap" --baud $baud monitor --duration "$loaded" "$@" >"$tmp/$output" 2>/dev/null &
  local monitor=$!
  sleep 0.3
  "$bench" --feed "$tmp/feed" --seconds $((loaded + 1)) --baud $baud
  wait $monitor
  read -r user sys wall <"$tmp/time"
  awk -v u="$user" -v s="$sys" -v w="$wall" \
    'BEGIN { printf "CPU %.2f s in %.1f s: %.2f %% of one core\n", u + s, w, 100 * (u + s) / w }'
}
listen text
tail -n 1 "$tmp/text"
listen json --json
summary=$(tail -n 1 "$tmp/json")
echo "exchanges shown $(($(wc -l <"$tmp/json") - 1)); $(echo "$summary" | grep -o '"load":[0-9.]*'), $(echo "$summary" | grep -o '"errors_per_minute":[0-9.]*')"
echo "statuses: $(grep -o '"status":"[a-z_]*"' "$tmp/json" | sort | uniq -c | tr -s ' ' | tr '\n' ' ')"

# A real pseudo-terminal tap beside the simulated feed: the simulator's copy
# of its line handed over in lumps 0-20 ms apart (--tap-chunks), an
# independent master (mbpoll) asking every 20 ms; every exchange it heard
# should pair as it was (ok), and as many as mbpoll made.
tapped=${SECONDS_TAPPED:-20}
start_sim tapped --baud $baud --tap "$tmp/simtap" --tap-chunks
echo "== a real pty tap: the simulator's --tap-chunks, mbpoll every 20 ms for $tapped s"
"$ctl" --port "$tmp/simtap" --baud $baud monitor --json --duration $((tapped + 2)) >"$tmp/tapped.json" 2>/dev/null &
monitor=$!
sleep 0.5
timeout -s INT "$tapped" mbpoll -m rtu -a 1 -b $baud -P none -0 -r 40 -c 4 -l 20 "$tmp/tapped" >"$tmp/mbpoll.out" 2>&1 || true
wait $monitor
polls=$(grep -c '^\[40\]' "$tmp/mbpoll.out" || true)
echo "mbpoll's polls answered $polls; the monitor's exchanges $(($(wc -l <"$tmp/tapped.json") - 1)):" \
  "$(grep -o '"status":"[a-z_]*"' "$tmp/tapped.json" | sort | uniq -c | tr -s ' ' | tr '\n' ' ')"
