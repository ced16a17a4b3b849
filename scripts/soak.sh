#!/usr/bin/env bash
# Soak benchmark of the window's request path: builds the soak program and
# the module simulator (dev preset) and clicks through every read button and
# read-back writes for N cycles against the simulator, faults sprinkled in.
#   scripts/soak.sh [--cycles N] [--round N]     default 10000 cycles (about 80 min)
# Prints wrong values, time-outs, refusals, stuck clicks and the RSS at the
# start and end; exits 1 when a value was wrong, a click stuck, a reply went
# missing without a fault, or RSS grew by 1 MB or more after the first round.
# Not part of scripts/test.sh.
set -euo pipefail
cd "$(dirname "$0")/.."

case "${1:-}" in -h|--help) sed -n '2,9s/^# \{0,1\}//p' "$0"; exit 0 ;; esac

scripts/install-deps.sh
cmake --preset dev >/dev/null
cmake --build --preset dev -j 2 --target kd7263-soak kd7263-sim >/dev/null
echo "=== soak: $(date -u '+%Y-%m-%d %H:%M UTC') ==="
QT_QPA_PLATFORM=offscreen KD_BIN_DIR="$PWD/build/dev" build/dev/bench/soak/kd7263-soak "$@"
