#!/usr/bin/env bash
# Benchmark of the live view: kd7263-tool --live sampling every 100 ms from
# the module simulator at 115200 bit/s under a virtual X server, logging to
# CSV, for MINUTES minutes (default 10); then the plot's frame time with a
# full 24-hour ring (kd7263-livebench). Not a test: it prints figures and the
# goals they are held against.
#   scripts/bench-live.sh [BUILD_DIR]      (default build/release, brought up to date first)
#   MINUTES=N scripts/bench-live.sh        a shorter or longer run
# Figures: samples expected (run time / the interval the window shows) and
# received (rows of the log), CPU of the program (goal <= 1 % of one core)
# beside mbpoll reading what a sample reads (the four temperatures and the
# module's temperature: two blocks, one mbpoll each, on simulators of their
# own) every 100 ms over the same minutes, RSS growth (least-squares slope after the
# first minute, extrapolated to an hour), then with a full day in the ring:
# bytes a sample (goal <= 32), the process's RSS (goal: the ring < 30 MiB)
# and the frame time (goal <= 16 ms).
set -euo pipefail
cd "$(dirname "$0")/.."

case "${1:-}" in -h|--help) sed -n '2,12s/^# \{0,1\}//p' "$0"; exit 0 ;; esac
build=${1:-build/release}
minutes=${MINUTES:-10}
if [ "$build" = build/release ]; then
  scripts/install-deps.sh
  cmake --preset release >/dev/null
  cmake --build --preset release -j2 --target kd7263-tool kd7263-sim kd7263ctl kd7263-livebench >/dev/null
fi
tool=$build/app/kd7263-tool
ctl=$build/cli/kd7263ctl
sim=$build/tools/kd7263-sim/kd7263-sim
livebench=$build/bench/live/kd7263-livebench
for p in "$tool" "$sim" "$ctl" "$livebench"; do
  [ -x "$p" ] || { echo "bench-live: $p is not built" >&2; exit 1; }
done

. scripts/bench-tmp.sh

"$sim" --link "$tmp/module" --fixed --baud 115200 >"$tmp/sim.log" &
pids+=($!)
"$sim" --link "$tmp/module2" --fixed --baud 115200 >"$tmp/sim2.log" &
pids+=($!)
"$sim" --link "$tmp/module3" --fixed --baud 115200 >"$tmp/sim3.log" &
pids+=($!)
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$tmp/display" 2>/dev/null &
pids+=($!)
until grep -q '^LISTENING' "$tmp/sim.log" 2>/dev/null && grep -q '^LISTENING' "$tmp/sim2.log" 2>/dev/null \
  && grep -q '^LISTENING' "$tmp/sim3.log" 2>/dev/null \
  && [ -s "$tmp/display" ]; do sleep 0.05; done
export DISPLAY=":$(cat "$tmp/display")"

XDG_CONFIG_HOME="$tmp" KD7263_PORTS="" "$tool" --live --port "$tmp/module" --baud 115200 --station 1 \
  --interval 100 --log "$tmp/live.csv" 2>"$tmp/tool.err" &
tool_pid=$!
pids+=($tool_pid)
# The reference: what a sample reads, the temperatures' block and the
# module's temperature, every 100 ms as a plain poller reads them. The
# registers as kd7263ctl asks for them (one place knows them).
register_of() {
  "$ctl" -v --port "$tmp/module2" --baud 115200 read "$@" 2>&1 >/dev/null \
    | sed -n 's/.*  TX .. .. \(..\) \(..\) .*/\1\2/p' | head -n 1
}
temps=$((16#$(register_of temperature --channel 1)))
module=$((16#$(register_of module-temperature)))
mbpoll -m rtu -a 1 -b 115200 -P none -0 -r "$temps" -c 4 -l 100 "$tmp/module2" >/dev/null 2>&1 &
mbpoll_pid=$!
pids+=($mbpoll_pid)
mbpoll -m rtu -a 1 -b 115200 -P none -0 -r "$module" -c 1 -l 100 "$tmp/module3" >/dev/null 2>&1 &
mbpoll2_pid=$!
pids+=($mbpoll2_pid)

ticks() { awk '{ print $14 + $15 }' "/proc/${1:-$tool_pid}/stat"; }
rss_kb() { awk '/^VmRSS/ { print $2 }' "/proc/$tool_pid/status"; }
rows() { grep -c '^[0-9]' "$tmp/live.csv" 2>/dev/null || true; }
now_ms() { echo $(($(date +%s%N) / 1000000)); }
hz=$(getconf CLK_TCK)

echo "live view benchmark, $(date -u +%Y-%m-%d), ${minutes} min at 100 ms, 115200 bit/s, $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
# The first minute is the start-up: the window, the first draws, the ring's first blocks.
sleep 60
kill -0 "$tool_pid" || { echo "bench-live: the program ended: $(cat "$tmp/tool.err")" >&2; exit 1; }
t0=$(now_ms); c0=$(ticks); m0=$(($(ticks "$mbpoll_pid") + $(ticks "$mbpoll2_pid"))); r0=$(rows)
: >"$tmp/rss"
end=$((t0 + minutes * 60000))
while [ "$(now_ms)" -lt "$end" ]; do
  echo "$((($(now_ms) - t0) / 1000)) $(rss_kb)" >>"$tmp/rss"
  sleep 10
done
t1=$(now_ms); c1=$(ticks); m1=$(($(ticks "$mbpoll_pid") + $(ticks "$mbpoll2_pid"))); r1=$(rows)
echo "$(((t1 - t0) / 1000)) $(rss_kb)" >>"$tmp/rss"
kill "$tool_pid"

interval=$(sed -n 's/^# interval: \([0-9]*\) ms$/\1/p' "$tmp/live.csv" | head -n 1)
missed=$(awk -F, -v from="$r0" '/^[0-9]/ { n++; if (n > from && $NF != "ok") m++ } END { print m + 0 }' "$tmp/live.csv")
awk -v t="$((t1 - t0))" -v iv="$interval" -v got="$((r1 - r0))" -v missed="$missed" 'BEGIN {
  expected = t / iv
  printf "samples: expected %d (%.0f s / %d ms), received %d (%.2f %%), without a value %d\n", expected, t / 1000, iv, got, 100 * got / expected, missed
}'
awk -v c="$((c1 - c0))" -v m="$((m1 - m0))" -v hz="$hz" -v t="$((t1 - t0))" 'BEGIN {
  printf "CPU at 100 ms: kd7263-tool %.2f %% of one core (goal <= 1 %%), mbpoll on the same two blocks %.3f %%\n", 100 * c / hz / (t / 1000), 100 * m / hz / (t / 1000)
}'
awk '{ n++; sx += $1; sy += $2; sxx += $1 * $1; sxy += $1 * $2; if (n == 1) first = $2; last = $2 }
  END {
    slope = (n * sxy - sx * sy) / (n * sxx - sx * sx)
    printf "RSS: %.1f MB after the first minute, %.1f MB at the end; slope %.2f MB an hour (goal <= 20 MB)\n", first / 1024, last / 1024, slope * 3600 / 1024
  }' "$tmp/rss"
"$livebench" 50 | sed 's/^/plot: /'
echo "(frame goal: <= 16 ms)"
