#!/usr/bin/env bash
# Times provisioning and the record store's listing, in one run. Not a test:
# it prints figures and the goals they are held against.
#   - kd7263ctl provision of one module found at 9600 baud that leaves at
#     19200, through its restart (the simulator with its line time and its
#     one-second restart, as a real module), median of RUNS (5);
#   - kd7263ctl records --since over 100,000 records, in an SQLite file and on
#     a throw-away PostgreSQL cluster (pg_virtualenv): 1,000 of them, and all;
#   - records --json and --csv of all of them beside the database's own client
#     doing the same in the same run, ROUNDS (7) interleaved rounds: sqlite3
#     -json / -csv, and psql with row_to_json / \copy ... csv (psql's
#     streaming CSV; --csv holds the whole result in memory first) (goal: at
#     most twice their time for JSON, one and a half times for CSV).
# Usage: scripts/bench-provision.sh [BUILD_DIR] (default build/release,
# brought up to date first).
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build/release}
runs=${RUNS:-5}
rounds=${ROUNDS:-7}
rows=100000
if [ "${BENCH_PART:-}" != server ]; then
  if [ "$build" = build/release ]; then
    cmake --preset release >/dev/null
    cmake --build --preset release -j2 --target kd7263ctl kd7263-sim >/dev/null
  fi
  command -v sqlite3 >/dev/null || { echo "sqlite3 is not installed (scripts/install-deps.sh)" >&2; exit 1; }
fi
ctl=$(realpath "$build/cli/kd7263ctl")
sim=$(realpath "$build/tools/kd7263-sim/kd7263-sim")

. scripts/bench-tmp.sh
export XDG_DATA_HOME=$tmp/data XDG_CONFIG_HOME=$tmp/config KD7263_PORTS=$tmp/module
unset KD7263_RECORDS

# A fresh module at 9600 baud, station 1, with its line time.
start_module() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  pids=()
  "$sim" --link "$tmp/module" --fixed --line-time --id "$1" >"$tmp/module.log" &
  pids+=($!)
  until grep -q '^LISTENING' "$tmp/module.log" 2>/dev/null; do sleep 0.02; done
}

cat >"$tmp/recipe.json" <<'JSON'
{"settings": {"type": {"all": "PT100"}, "offset": {"1": -0.5}, "station": 7, "baud": 19200},
 "factory": {"station": 1, "baud": 9600},
 "checks": {"temperature": {"all": {"expect": 25, "tolerance": 2}}, "module-temperature": {"min": 0, "max": 60}}}
JSON

. scripts/bench-timing.sh

# The columns of the generated records but for their JSON, which is that of a
# real record the store holds already.
since_1000=2026-03-10T18:00:00Z # the last 1,000 of $rows records a minute apart from 2026-01-01
columns="uuid, time, host, operator, version, port, rate, module_id, settings_before, settings_after, readings, checks, result, reason"
select="SELECT $columns FROM records WHERE time >= '2026-01-01' ORDER BY time, uuid"
# Wall times of a command and of its reference, interleaved; prints both
# medians and their ratio.
beside() { # LABEL REFERENCE-LABEL GOAL -- OURS... -- REFERENCE...
  local label=$1 reflabel=$2 goal=$3 ours=() ref=() a=() b=()
  shift 4
  while [ "$1" != -- ]; do ours+=("$1"); shift; done
  shift
  ref=("$@")
  for ((round = 0; round < rounds; round++)); do
    a+=("$(time_us "${ours[@]}")")
    b+=("$(time_us "${ref[@]}")")
  done
  local ma mb
  ma=$(printf '%s\n' "${a[@]}" | median)
  mb=$(printf '%s\n' "${b[@]}" | median)
  printf '%-46s %10s  %-22s %10s  %5.2fx  (goal <= %sx)\n' "$label" "$(ms "$ma")" "$reflabel" "$(ms "$mb")" \
    "$(awk -v a="$ma" -v b="$mb" 'BEGIN { print a / b }')" "$goal"
}
list_figures() { # STORE NAME
  local a b
  a=$(for _ in 1 2 3; do time_us "$ctl" records --records "$1" --since "$since_1000"; done | median)
  b=$(for _ in 1 2 3; do time_us "$ctl" records --records "$1" --since 2026-01-01; done | median)
  printf '%-46s %10s  (goal <= 1 s)\n' "records --since, 1,000 of $rows, $2" "$(ms "$a")"
  printf '%-46s %10s  (goal <= 1 s)\n' "records --since, all $rows, $2" "$(ms "$b")"
  if [ "$2" = SQLite ]; then
    beside "records --json, all $rows, $2" "sqlite3 -json" 2 -- "$ctl" records --records "$1" --since 2026-01-01 --json \
      -- sqlite3 -json "$1" "$select"
    beside "records --csv, all $rows, $2" "sqlite3 -csv" 1.5 -- "$ctl" records --records "$1" --since 2026-01-01 --csv \
      -- sqlite3 -csv -header "$1" "$select"
  else
    beside "records --json, all $rows, $2" "psql row_to_json" 2 -- "$ctl" records --records "$1" --since 2026-01-01 --json \
      -- psql -X -q -At -c "SELECT row_to_json(r) FROM ($select) AS r"
    beside "records --csv, all $rows, $2" "psql \\copy csv" 1.5 -- "$ctl" records --records "$1" --since 2026-01-01 \
      --csv -- psql -X -q -c "\\copy ($select) TO STDOUT WITH (FORMAT csv, HEADER)"
  fi
}

if [ "${BENCH_PART:-}" = server ]; then
  # Inside the cluster: one real record, then $rows made from it.
  start_module 1
  "$ctl" provision "$tmp/recipe.json" --records postgresql:// >/dev/null 2>&1
  psql -q -v ON_ERROR_STOP=1 <<SQL
INSERT INTO records (uuid, time, host, operator, version, port, rate, module_id, settings_before,
                     settings_after, readings, checks, result, reason)
SELECT format('%s-0000-4000-8000-%s', lpad(to_hex(i), 8, '0'), lpad(to_hex(i), 12, '0')),
       to_char(timestamp '2026-01-01' + i * interval '1 minute', 'YYYY-MM-DD"T"HH24:MI:SS.MS"Z"'),
       'bench-1', 'Mei', '1.0', 'COM1 (/dev/ttyUSB0)', 19200, i % 65536, t.settings_before,
       t.settings_after, t.readings, t.checks, CASE WHEN i % 10 = 0 THEN 'fail' ELSE 'pass' END, ''
FROM generate_series(0, $rows - 1) AS i, (SELECT * FROM records LIMIT 1) AS t;
DELETE FROM records WHERE uuid NOT LIKE '%-0000-4000-8000-%';
ANALYZE records;
SQL
  list_figures postgresql:// PostgreSQL
  exit 0
fi

echo "kd7263ctl provisioning benchmark, $(date -u +%Y-%m-%d), medians"
echo
runs_us=()
for ((i = 0; i < runs; i++)); do
  start_module $((100 + i))
  runs_us+=("$(time_us "$ctl" provision "$tmp/recipe.json" --records "$tmp/provisioned.sqlite")")
done
printf '%-46s %10s  (%s runs; goal <= 5 s, of it 1 s the restart)\n' \
  "provision at 9600, to 19200 through a restart" "$(ms "$(printf '%s\n' "${runs_us[@]}" | median)")" "$runs"

store=$tmp/records.sqlite
start_module 1
"$ctl" provision "$tmp/recipe.json" --records "$store" >/dev/null 2>&1
sqlite3 "$store" <<SQL
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < $rows - 1)
INSERT INTO records (uuid, time, host, operator, version, port, rate, module_id, settings_before,
                     settings_after, readings, checks, result, reason)
SELECT printf('%08x-0000-4000-8000-%012x', i, i),
       strftime('%Y-%m-%dT%H:%M:%fZ', '2026-01-01', '+' || (i * 60) || ' seconds'),
       'bench-1', 'Mei', '1.0', 'COM1 (/dev/ttyUSB0)', 19200, i % 65536, t.settings_before,
       t.settings_after, t.readings, t.checks, CASE WHEN i % 10 = 0 THEN 'fail' ELSE 'pass' END, ''
FROM n, (SELECT * FROM records LIMIT 1) AS t;
DELETE FROM records WHERE uuid NOT LIKE '%-0000-4000-8000-%';
ANALYZE;
SQL
list_figures "$store" SQLite
BENCH_PART=server tests/support/pg-virtualenv.sh "$0" "$build" | grep -Ev '^(Creating|Dropping) '
