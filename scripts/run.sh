#!/usr/bin/env bash
# Installs what is needed, builds, and starts the tool. When no module adapter
# is attached (or with --sim) it first starts the module simulator on a
# pseudo-terminal and points the tool's port list at it. The command-line
# tool kd7263ctl is built too, and its place told.
#   scripts/run.sh           simulator only when no USB serial adapter is present
#   scripts/run.sh --sim     always the simulator
#   scripts/run.sh --no-sim  never the simulator (real adapters only)
set -euo pipefail
cd "$(dirname "$0")/.."

mode=auto
case "${1:-}" in
  --sim) mode=sim ;;
  --no-sim) mode=none ;;
  "") ;;
  *) echo "usage: $0 [--sim|--no-sim]" >&2; exit 2 ;;
esac

scripts/install-deps.sh run
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc 2>/dev/null || echo 2)" --target kd7263-tool kd7263-sim kd7263ctl

bin=build/release
tool=$bin/app/kd7263-tool
sim=$bin/tools/kd7263-sim/kd7263-sim
ctl=$PWD/$bin/cli/kd7263ctl
echo "The command line: $ctl (it needs no display; $ctl --help tells how)"

if [ "$mode" = auto ]; then
  if [ -n "${KD7263_PORTS:-}" ] || compgen -G '/dev/ttyUSB*' >/dev/null || compgen -G '/dev/ttyACM*' >/dev/null; then
    mode=none
  else
    mode=sim
  fi
fi

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "No graphical display found (DISPLAY is not set): start this from a desktop session." >&2
  exit 1
fi

if [ "$mode" = none ]; then
  exec "$tool"
fi

rundir=$(mktemp -d)
link=$rundir/kd7263
"$sim" --link "$link" >"$rundir/sim.log" 2>&1 &
sim_pid=$!
trap 'kill "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true; rm -rf "$rundir"' EXIT
# The simulator prints LISTENING once its line is ready.
for _ in $(seq 200); do
  grep -q '^LISTENING ' "$rundir/sim.log" 2>/dev/null && break
  kill -0 "$sim_pid" 2>/dev/null || { cat "$rundir/sim.log" >&2; exit 1; }
  sleep 0.05
done
grep -q '^LISTENING ' "$rundir/sim.log" || { echo "The module simulator did not start." >&2; exit 1; }
echo "Module simulator on $link (COM1): 9600 baud, 8 N 1, station 1. Its log: $rundir/sim.log"
echo "While the window is open, from another terminal: KD7263_PORTS=$link $ctl read"
KD7263_PORTS=$link "$tool"
