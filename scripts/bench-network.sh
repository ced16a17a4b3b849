#!/usr/bin/env bash
# Times kd7263ctl over each kind of line side by side, in one run: one read
# and read all over the serial line (a pseudo-terminal), a Modbus TCP gateway
# and a serial server (RTU over TCP, also with its replies cut and glued in
# random segments), all served by one simulated module; against reference
# clients on the same endpoints: mbpoll over the serial line and (-m tcp)
# the gateway, pymodbus (python3-pymodbus) over the serial server and the
# gateway. read all's references make the same reads kd7263ctl makes: mbpoll
# one process a block, pymodbus all in one. Then read all with the wire time
# of 9600 bit/s on each. Not a test: it prints figures.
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

# The blocks read all reads, "FIRST:COUNT" (0-based registers), from its trace.
mapfile -t blocks < <("$ctl" --port "$tmp/plain" -v read all 2>&1 >/dev/null |
  sed -n 's/.*  TX .. 03 \(..\) \(..\) \(..\) \(..\) .. ..  RX .*/\1\2 \3\4/p' | awk '!seen[$0]++' |
  while read -r reg n; do echo "$((16#$reg)):$((16#$n))"; done)

# mbpoll_all PORT: read all's blocks through a gateway, one mbpoll a block.
mbpoll_all() {
  local b
  for b in "${blocks[@]}"; do
    mbpoll -m tcp -a 1 -r "$((${b%%:*} + 1))" -c "${b##*:}" -1 -q -p "$1" 127.0.0.1 >/dev/null || return 1
  done
}
# pymodbus_read rtu|tcp PORT FIRST:COUNT...: the reads in one client, over
# RTU over TCP or Modbus TCP.
pymodbus_read() {
  /usr/bin/python3 -c '
import sys
from pymodbus.client import ModbusTcpClient
from pymodbus.transaction import ModbusRtuFramer, ModbusSocketFramer
framer = ModbusRtuFramer if sys.argv[1] == "rtu" else ModbusSocketFramer
c = ModbusTcpClient("127.0.0.1", port=int(sys.argv[2]), framer=framer)
if not c.connect():
    sys.exit(1)
for b in sys.argv[3:]:
    first, count = (int(x) for x in b.split(":"))
    if c.read_holding_registers(first, count, slave=1).isError():
        sys.exit(1)
c.close()' "$@"
}
[ ${#blocks[@]} -gt 0 ] || { echo "no blocks in read all's trace" >&2; exit 1; }
have_pymodbus=false
/usr/bin/python3 -c 'import pymodbus' 2>/dev/null && have_pymodbus=true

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
if $have_pymodbus; then
  py_rtu=$(median_of pymodbus_read rtu "$(port_of "$plain_rtu")" "$((ref - 1)):1")
  py_tcp=$(median_of pymodbus_read tcp "$(port_of "$plain_tcp")" "$((ref - 1)):1")
  printf '%-44s %9s   kd7263ctl/pymodbus %s\n' "  pymodbus, RTU over TCP, same server" "$(ms "$py_rtu")" \
    "$(ratio "$rtu" "$py_rtu")"
  printf '%-44s %9s   kd7263ctl/pymodbus %s\n' "  pymodbus, Modbus TCP, same gateway" "$(ms "$py_tcp")" \
    "$(ratio "$tcp" "$py_tcp")"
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
  case $kind in
    tcp)
      m=$(median_of mbpoll_all "$(port_of "$where")")
      printf '%-44s %9s   kd7263ctl/mbpoll %s\n' "  mbpoll -m tcp, ${#blocks[@]} blocks, a process each" "$(ms "$m")" \
        "$(ratio "$t" "$m")"
      if $have_pymodbus; then
        p=$(median_of pymodbus_read tcp "$(port_of "$where")" "${blocks[@]}")
        printf '%-44s %9s   kd7263ctl/pymodbus %s\n' "  pymodbus, the same blocks" "$(ms "$p")" "$(ratio "$t" "$p")"
      fi
      ;;
    rtu)
      if $have_pymodbus; then
        p=$(median_of pymodbus_read rtu "$(port_of "$where")" "${blocks[@]}")
        printf '%-44s %9s   kd7263ctl/pymodbus %s\n' "  pymodbus, the same blocks" "$(ms "$p")" "$(ratio "$t" "$p")"
      fi
      ;;
  esac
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
  if [ "$kind" = tcp ]; then
    m=$(median_of mbpoll_all "$(port_of "$where")")
    printf '%-44s %9s   kd7263ctl/mbpoll %s\n' "    mbpoll -m tcp, a process a block" "$(ms "$m")" "$(ratio "$t" "$m")"
  fi
  if [ "$kind" != serial ] && $have_pymodbus; then
    p=$(median_of pymodbus_read "$kind" "$(port_of "$where")" "${blocks[@]}")
    printf '%-44s %9s   kd7263ctl/pymodbus %s\n' "    pymodbus, the same blocks" "$(ms "$p")" "$(ratio "$t" "$p")"
  fi
done
