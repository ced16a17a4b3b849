#!/usr/bin/env bash
# Times kd7263ctl over each kind of line side by side, in one run: one read
# and read all over the serial line (a pseudo-terminal), a Modbus TCP gateway
# and a serial server (RTU over TCP, also with its replies cut and glued in
# random segments), all served by one simulated module; against mbpoll over
# the same serial line and the same gateway, and against pymodbus's RTU over
# TCP client when python3-pymodbus is installed. Then read all with the wire
# time of 9600 bit/s on each. Not a test: it prints figures.
# Usage: scripts/bench-network.sh [BUILD_DIR] (default build/release, brought
# up to date first); RUNS=N sets the runs per figure (15).
set -euo pipefail
cd "$(dirname "$0")/.."

. scripts/bench-common.sh "${1:-}" 15
command -v mbpoll >/dev/null || { echo "mbpoll is not installed (scripts/install-deps.sh)" >&2; exit 1; }

# serve NAME OPTIONS...: the module on $tmp/NAME, a gateway and a serial
# server; their endpoints in ${NAME}_tcp and ${NAME}_rtu.
serve() {
  local name=$1; shift
  "$sim" --link "$tmp/$name" --tcp-listen 127.0.0.1:0 --rtu-tcp 127.0.0.1:0 --fixed "$@" >"$tmp/$name.log" &
  pids+=($!)
  until [ "$(grep -c '^LISTENING' "$tmp/$name.log" 2>/dev/null)" -ge 3 ]; do sleep 0.02; done
  printf -v "${name}_tcp" '%s' "tcp://$(sed -n 's/^LISTENING \([0-9.]*:[0-9]*\) .*/\1/p' "$tmp/$name.log")"
  printf -v "${name}_rtu" '%s' "$(sed -n 's/^LISTENING \(rtu+tcp:[^ ]*\) .*/\1/p' "$tmp/$name.log")"
}

# median_of CMD...: the median wall time of $runs runs.
median_of() {
  local t=() i
  for ((i = 0; i < runs; i++)); do t+=("$(time_us "$@")"); done
  printf '%s\n' "${t[@]}" | median
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

serve plain
serve cut --tcp-segments --seed 7
serve timed --line-time

echo "kd7263ctl over each line, $(date -u +%Y-%m-%d), $runs runs per figure, medians of whole runs"
echo
port_of() { sed 's/.*:\([0-9]*\)$/\1/' <<<"$1"; }
reg_hex=$("$ctl" --port "$tmp/plain" -v read temperature --channel 1 2>&1 >/dev/null |
  sed -n 's/.*  TX .. .. \(..\) \(..\) .*/\1\2/p' | head -n 1)
ref=$((16#$reg_hex + 1)) # mbpoll counts references from 1

one=(read temperature --channel 1)
serial=$(median_of "$ctl" --port "$tmp/plain" "${one[@]}")
mb_rtu=$(median_of mbpoll -m rtu -a 1 -b 9600 -P none -r "$ref" -c 1 -1 -q "$tmp/plain")
tcp=$(median_of "$ctl" --port "$plain_tcp" "${one[@]}")
mb_tcp=$(median_of mbpoll -m tcp -a 1 -r "$ref" -c 1 -1 -q -p "$(port_of "$plain_tcp")" 127.0.0.1)
rtu=$(median_of "$ctl" --port "$plain_rtu" "${one[@]}")
rtu_cut=$(median_of "$ctl" --port "$cut_rtu" "${one[@]}")
printf '%-44s %9s   mbpoll -m rtu %9s\n' "one read, serial line" "$(ms "$serial")" "$(ms "$mb_rtu")"
printf '%-44s %9s   mbpoll -m tcp %9s   vs serial %s\n' "one read, Modbus TCP gateway" "$(ms "$tcp")" \
  "$(ms "$mb_tcp")" "$(ratio "$tcp" "$serial")"
printf '%-44s %9s   vs serial %s\n' "one read, serial server" "$(ms "$rtu")" "$(ratio "$rtu" "$serial")"
printf '%-44s %9s   vs serial %s\n' "one read, serial server, cut segments" "$(ms "$rtu_cut")" \
  "$(ratio "$rtu_cut" "$serial")"
if /usr/bin/python3 -c 'import pymodbus' 2>/dev/null; then
  pyref=$(median_of /usr/bin/python3 -c '
import sys
from pymodbus.client import ModbusTcpClient
from pymodbus.transaction import ModbusRtuFramer
c = ModbusTcpClient(sys.argv[1], port=int(sys.argv[2]), framer=ModbusRtuFramer)
c.connect()
r = c.read_holding_registers(int(sys.argv[3]), 1, slave=1)
sys.exit(1 if r.isError() else 0)' 127.0.0.1 "$(port_of "$plain_rtu")" "$((ref - 1))")
  printf '%-44s %9s\n' "  pymodbus, RTU over TCP, same server" "$(ms "$pyref")"
fi
echo

for kind in serial tcp rtu cut; do
  case $kind in
    serial) where=$tmp/plain label="read all, serial line" ;;
    tcp) where=$plain_tcp label="read all, Modbus TCP gateway" ;;
    rtu) where=$plain_rtu label="read all, serial server" ;;
    cut) where=$cut_rtu label="read all, serial server, cut segments" ;;
  esac
  t=$(median_of "$ctl" --port "$where" read all)
  [ "$kind" = serial ] && all_serial=$t
  printf '%-44s %9s   vs serial %s\n' "$label" "$(ms "$t")" "$(ratio "$t" "$all_serial")"
done
echo

# With the wire time of 9600 bit/s: the gateway and the server keep it on
# their serial side, and kd7263ctl does not wait the quiet a serial line needs.
for kind in serial tcp rtu; do
  case $kind in
    serial) where=$tmp/timed label="read all at 9600 with wire time, serial line" ;;
    tcp) where=$timed_tcp label="  the same, Modbus TCP gateway" ;;
    rtu) where=$timed_rtu label="  the same, serial server" ;;
  esac
  t=$(median_of "$ctl" --port "$where" read all)
  [ "$kind" = serial ] && timed_serial=$t
  printf '%-44s %9s   vs serial %s\n' "$label" "$(ms "$t")" "$(ratio "$t" "$timed_serial")"
done
