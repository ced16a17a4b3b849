#!/usr/bin/env bash
# kd7263ctl.exe and kd7263-sim.exe under Wine, end to end, against the Linux
# programs: run by scripts/windows.sh test once the Wine prefix maps COM1 to
# the Linux simulator's pseudo-terminal and COM2 to one side of a null-modem
# pair of pseudo-terminals.
#
#   WINE            the Wine loader
#   WIN_BUILD       the Windows build tree (build/windows)
#   LINUX_CTL       the Linux kd7263ctl
#   SIM_PTY         what COM1 is: the Linux simulator's pseudo-terminal
#   NULL_MODEM      the Linux side of the pair whose other side is COM2
#   WIN_ZIP         (optional) the portable zip: its programs are the ones
#                   run, with nothing on Wine's DLL path, so what they load
#                   must be in it
#
# Every wait is for an event (a line printed, a process ended), bounded
# generously; nothing is timed. Each Wine start costs seconds, so each
# program runs as few times as the checks allow.
set -uo pipefail

ctl_exe=$WIN_BUILD/cli/kd7263ctl.exe
sim_exe=$WIN_BUILD/tools/kd7263-sim/kd7263-sim.exe
work=$(mktemp -d "${TMPDIR:-/tmp}/kd7263-winprog.XXXXXX")
if [ -n "${WIN_ZIP:-}" ]; then
  /usr/bin/python3 -m zipfile -e "$WIN_ZIP" "$work/zip" || { echo "programs.sh: cannot unpack $WIN_ZIP" >&2; exit 1; }
  ctl_exe=$(ls "$work"/zip/*/kd7263ctl.exe)
  sim_exe=$(ls "$work"/zip/*/kd7263-sim.exe)
  unset WINEPATH
  echo "programs under Wine: the programs of $(basename "$WIN_ZIP"), nothing on Wine's DLL path"
fi
sims=()
cleanup() {
  for p in "${sims[@]}"; do kill -TERM "$p" 2>/dev/null; wait "$p" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT

suite=programs
# What a reply may take: Wine and a busy machine answer late, and nothing
# here is timed.
reply_ms=2000
# What a module may take to begin its reply in a scan, where each silent
# station waits it out whole.
turnaround_ms=300
# shellcheck source=wine-checks.sh
. "$(dirname "$0")/wine-checks.sh"

# 1. read all: every value as the Linux program reads it from the same module.
if win read_all "$ctl_exe" --port COM1 --timeout "$reply_ms" read all --json; then
  "$LINUX_CTL" --port "$SIM_PTY" read all --json >"$work/read_all_linux.out" 2>"$work/read_all_linux.err"
  if ! json_check "$work/read_all.out" 'd["temperature"]["1"] == 25 and d["station"] == 1'; then
    fail read_all "not the simulator's values: $(head -c 300 "$work/read_all.out")"
  elif ! json_check "$work/read_all.out" \
    "d == json.load(open('$work/read_all_linux.out'))"; then
    fail read_all_same_as_linux "$(diff "$work/read_all.out" "$work/read_all_linux.out" | head -20)"
  else
    pass read_all_same_as_linux
  fi
else
  fail read_all "exit $?: $(cat "$work/read_all.err")"
fi
module_id=$(/usr/bin/python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["id"])' "$work/read_all.out" 2>/dev/null)

# 2. scan: the one module, at station 1, with the ID read above.
if win scan "$ctl_exe" --port COM1 scan --stations 1-4 --turnaround "$turnaround_ms" --json; then
  if json_check "$work/scan.out" \
    "len(d) == 1 and d[0]['station'] == 1 and str(d[0]['id']) == '$module_id' and d[0]['port'] == 'COM1'"; then
    pass scan
  else
    fail scan "$(cat "$work/scan.out")"
  fi
else
  fail scan "exit $?: $(cat "$work/scan.err")"
fi

# 2b. watch: rows paced by the Windows sleep, each with the module's values.
if win watch "$ctl_exe" --port COM1 --timeout "$reply_ms" watch --count 3 --interval 100; then
  rows=$(tr -d '\r' <"$work/watch.out" | grep -c '^[0-9-]*T[0-9:.]*Z,25\.0,24\.5,26\.0,23\.5,31\.5,ok$')
  if [ "$rows" -eq 3 ] && tr -d '\r' <"$work/watch.out" | grep -qx 'time,CH1,CH2,CH3,CH4,module-temperature,status'; then
    pass watch
  else
    fail watch "$rows rows: $(cat "$work/watch.out" "$work/watch.err")"
  fi
else
  fail watch "exit $?: $(cat "$work/watch.err")"
fi

# 3. provision: settings written through COM1 and read back by the Linux
# program; the record in the user's application data folder, readable by
# the Linux program too.
cat >"$work/recipe.json" <<'JSON'
{"settings": {"type": {"2": "PT100"}, "offset": {"3": 1.5}},
 "checks": {"module-temperature": {"min": 5, "max": 60}, "temperature": {"1": {"expect": 25.0, "tolerance": 0.5}}}}
JSON
store="$WINEPREFIX/drive_c/users/$(id -un)/AppData/Local/kd7263/records.sqlite"
if win provision "$ctl_exe" --port COM1 --timeout "$reply_ms" provision "$(windows_path "$work/recipe.json")" --operator bench; then
  "$LINUX_CTL" --port "$SIM_PTY" read all --json >"$work/after.out" 2>&1
  # Standard output is text: lines end in CR LF on Windows.
  if ! tr -d '\r' <"$work/provision.out" | grep -qx "PASS module $module_id"; then
    fail provision "$(cat "$work/provision.out" "$work/provision.err")"
  elif ! json_check "$work/after.out" 'd["type"]["2"] == "PT100" and d["offset"]["3"] == 1.5'; then
    fail provision_applied "$(cat "$work/after.out")"
  elif [ ! -f "$store" ]; then
    fail provision_record "no record store at $store: $(cat "$work/provision.err")"
  elif ! "$LINUX_CTL" records --records "$store" --json >"$work/records.out" 2>&1 \
    || ! json_check "$work/records.out" \
      "len(d) == 1 and d[0]['result'] == 'pass' and str(d[0]['id']) == '$module_id' and d[0]['operator'] == 'bench'"; then
    fail provision_record "$(cat "$work/records.out")"
  else
    pass provision
    # Its certificate, through the same writer as on Linux.
    uuid=$(/usr/bin/python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))[0]["uuid"])' "$work/records.out")
    if win certificate "$ctl_exe" records show "$uuid" --lang en --pdf "$(windows_path "$work/certificate.pdf")" \
      && pdftotext -layout "$work/certificate.pdf" "$work/certificate.txt" \
      && grep -q 'Result: PASS' "$work/certificate.txt" && grep -q "Module ID *$module_id" "$work/certificate.txt"; then
      pass certificate
    else
      fail certificate "$(cat "$work/certificate.err" "$work/certificate.txt" 2>/dev/null | head -20)"
    fi
    # kd7263ctl's settings in the registry, with the keys of the INI file on
    # Linux: the store moved elsewhere and named there is the one listed.
    mv "$store" "$work/elsewhere.sqlite"
    "$WINE" reg add 'HKCU\Software\kd7263\kd7263ctl' /v records /t REG_SZ \
      /d "$(windows_path "$work/elsewhere.sqlite")" /f >/dev/null 2>&1
    if win settings "$ctl_exe" records --json \
      && json_check "$work/settings.out" "len(d) == 1 and d[0]['uuid'] == '$uuid'" && [ ! -e "$store" ]; then
      pass settings_in_registry
    else
      fail settings_in_registry "$(cat "$work/settings.out" "$work/settings.err")"
    fi
  fi
else
  fail provision "exit $?: $(cat "$work/provision.out" "$work/provision.err")"
fi

# 4. kd7263-sim.exe serving RTU over TCP and Modbus TCP, read by the Linux
# program through each.
"$WINE" "$sim_exe" --rtu-tcp 127.0.0.1:0 --tcp-listen 127.0.0.1:0 --fixed --temp 1=31.5 \
  >"$work/sim_tcp.log" 2>&1 </dev/null &
sims+=($!)
if lines=$(ready_line "$work/sim_tcp.log" "${sims[-1]}" 2); then
  for address in $(printf '%s\n' "$lines" | awk '{print $2}'); do
    case $address in
      rtu+tcp://*) name=sim_rtu_tcp port=$address ;;
      *) name=sim_modbus_tcp port=tcp://$address ;;
    esac
    if "$LINUX_CTL" --port "$port" --timeout "$reply_ms" read all --json >"$work/$name.out" 2>"$work/$name.err" \
      && json_check "$work/$name.out" 'd["temperature"]["1"] == 31.5 and d["station"] == 1'; then
      pass $name
    else
      fail $name "$(cat "$work/$name.out" "$work/$name.err")"
    fi
  done
else
  fail sim_tcp "no ready lines: $(cat "$work/sim_tcp.log")"
fi

# 5. kd7263-sim.exe on a COM port (COM2, through the Win32 serial layer),
# read by the Linux program at the other end of the null modem.
"$WINE" "$sim_exe" --device COM2 --fixed --temp 1=-12.5 >"$work/sim_com.log" 2>&1 </dev/null &
sims+=($!)
if line=$(ready_line "$work/sim_com.log" "${sims[-1]}"); then
  if "$LINUX_CTL" --port "$NULL_MODEM" --timeout "$reply_ms" read all --json >"$work/sim_com.out" 2>"$work/sim_com.err" \
    && json_check "$work/sim_com.out" 'd["temperature"]["1"] == -12.5 and d["baud"] == 9600'; then
    pass sim_com_port
  else
    fail sim_com_port "$(cat "$work/sim_com.out" "$work/sim_com.err")"
  fi
else
  fail sim_com_port "no ready line: $(cat "$work/sim_com.log")"
fi

# 6. Its help says where it serves here.
if win sim_help "$sim_exe" --help && grep -q 'POSIX systems only' "$work/sim_help.out"; then
  pass sim_help
else
  fail sim_help "$(head -30 "$work/sim_help.out")"
fi

if [ $failed -ne 0 ]; then
  echo "programs under Wine: $failed failed"
  exit 1
fi
echo "programs under Wine: all passed"
