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

echo "== CPU while listening to a fully loaded line at $baud for $loaded s"
socat pty,raw,echo=0,link="$tmp/feed" pty,raw,echo=0,link="$tmp/tap" &
pids+=($!)
until [ -e "$tmp/tap" ] && [ -e "$tmp/feed" ]; do sleep 0.02; done
/usr/bin/time -f '%U %S %e' -o "$tmp/time" \
  "$ctl" --port "$tmp/tap" --baud $baud monitor --json --duration "$loaded" >"$tmp/monitor.json" 2>/dev/null &
monitor=$!
sleep 0.3
"$bench" --feed "$tmp/feed" --seconds $((loaded + 1)) --baud $baud
wait $monitor
read -r user sys wall <"$tmp/time"
summary=$(tail -n 1 "$tmp/monitor.json")
exchanges=$(($(wc -l <"$tmp/monitor.json") - 1))
awk -v u="$user" -v s="$sys" -v w="$wall" -v n="$exchanges" \
  'BEGIN { printf "exchanges shown %d, CPU %.2f s in %.1f s: %.2f %% of one core\n", n, u + s, w, 100 * (u + s) / w }'
echo "line load and errors: $(echo "$summary" | grep -o '"load":[0-9.]*'), $(echo "$summary" | grep -o '"errors_per_minute":[0-9.]*')"
echo "statuses: $(grep -o '"status":"[a-z_]*"' "$tmp/monitor.json" | sort | uniq -c | tr -s ' ' | tr '\n' ' ')"
