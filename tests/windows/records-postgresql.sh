#!/usr/bin/env bash
# kd7263ctl.exe under Wine with a shared PostgreSQL: a provisioning's record
# kept on the server, one made while the server is away kept in the spool
# and brought there by `records sync`; the Linux kd7263ctl reads them back.
# Run by scripts/windows.sh test inside a throw-away cluster
# (tests/support/pg-virtualenv.sh sets libpq's PG* variables, the password
# among them, which the Windows program gets through Wine's environment),
# against a Linux simulator on a TCP port of its own.
#
#   WINE        the Wine loader
#   WIN_BUILD   the Windows build tree (build/windows)
#   LINUX_CTL   the Linux kd7263ctl
#   LINUX_SIM   the Linux kd7263-sim
#
# Every wait is for an event (a line printed, a process ended), bounded
# generously; nothing is timed.
set -uo pipefail

ctl_exe=$WIN_BUILD/cli/kd7263ctl.exe
work=$(mktemp -d "${TMPDIR:-/tmp}/kd7263-winpg.XXXXXX")
spool="$WINEPREFIX/drive_c/users/$(id -un)/AppData/Local/kd7263/spool"
mkdir -p "$spool"
before=$(ls -A "$spool")
sim_pid=
cleanup() {
  if [ -n "$sim_pid" ]; then kill -TERM "$sim_pid" 2>/dev/null; wait "$sim_pid" 2>/dev/null; fi
  # A record this run left in the prefix's spool would go to the next
  # store that bench opens.
  if [ -z "$before" ]; then
    find "$spool" -maxdepth 1 -type f -name '*.json' -delete 2>/dev/null
  fi
  rm -rf "$work"
}
trap cleanup EXIT

suite=records_postgresql
# shellcheck source=wine-checks.sh
. "$(dirname "$0")/wine-checks.sh"
spooled() { find "$spool" -maxdepth 1 -type f -name '*.json' | wc -l; }

[ -z "$before" ] || { echo "records-postgresql.sh: the spool $spool is not empty: $before" >&2; exit 1; }
[ -n "${PGPORT:-}" ] || { echo "records-postgresql.sh: no cluster (run it through tests/support/pg-virtualenv.sh)" >&2; exit 1; }

"$LINUX_SIM" --rtu-tcp 127.0.0.1:0 --fixed --temp 1=25 >"$work/sim.log" 2>&1 </dev/null &
sim_pid=$!
line=$(ready_line "$work/sim.log" "$sim_pid") ||
  { echo "records-postgresql.sh: no ready line from the simulator: $(cat "$work/sim.log")" >&2; exit 1; }
address=$(printf '%s' "$line" | awk '{print $2}')

cat >"$work/recipe.json" <<'JSON'
{"settings": {"offset": {"4": 0.5}},
 "checks": {"temperature": {"1": {"expect": 25.0, "tolerance": 0.5}}}}
JSON
recipe=$(windows_path "$work/recipe.json")

# 1. The server there: the record goes to it; the Linux program reads it.
if win kept "$ctl_exe" --port "$address" provision "$recipe" --operator winpg --records postgresql://; then
  if ! "$LINUX_CTL" records --records postgresql:// --json >"$work/read1.out" 2>"$work/read1.err" \
    || ! json_check "$work/read1.out" "len(d) == 1 and d[0]['operator'] == 'winpg' and d[0]['result'] == 'pass'"; then
    fail kept_on_server "$(cat "$work/read1.out" "$work/read1.err" "$work/kept.err")"
  elif [ "$(spooled)" -ne 0 ]; then
    fail kept_on_server "a record went to the spool as well: $(ls "$spool")"
  else
    pass kept_on_server
  fi
else
  fail kept_on_server "exit $?: $(cat "$work/kept.out" "$work/kept.err")"
fi

# 2. The server away: the record waits in the spool, and it is said.
win away "$ctl_exe" --port "$address" provision "$recipe" --operator winpg \
  --records postgresql://winpg@127.0.0.1:1/records
if [ "$(spooled)" -eq 1 ] && tr -d '\r' <"$work/away.err" | grep -q 'kept in the spool'; then
  pass spooled_while_away
else
  fail spooled_while_away "$(spooled) in the spool: $(cat "$work/away.out" "$work/away.err")"
fi

# 3. records sync brings it to the server, once; the spool is empty after.
if win sync "$ctl_exe" records sync --records postgresql:// \
  && tr -d '\r' <"$work/sync.err" | grep -q '1 spooled record written to postgresql://, 0 left' \
  && [ "$(spooled)" -eq 0 ] \
  && "$LINUX_CTL" records --records postgresql:// --json >"$work/read2.out" 2>"$work/read2.err" \
  && json_check "$work/read2.out" "len(d) == 2 and len({r['uuid'] for r in d}) == 2 and all(r['operator'] == 'winpg' for r in d)"; then
  pass spool_synced
else
  fail spool_synced "$(cat "$work/sync.out" "$work/sync.err" "$work/read2.out" "$work/read2.err" 2>/dev/null)"
fi

# 4. A password on the command line stays out of what the program says,
# which names the places for it on Windows.
win password "$ctl_exe" records --records "postgresql://winpg:s3cret-word@127.0.0.1:1/records"
if grep -qF 'postgresql://winpg:***@127.0.0.1:1/records' "$work/password.err" \
  && grep -qF '%APPDATA%\postgresql\pgpass.conf or PGPASSWORD' "$work/password.err" \
  && ! grep -q 's3cret-word' "$work/password.out" "$work/password.err"; then
  pass password_not_shown
else
  fail password_not_shown "$(cat "$work/password.out" "$work/password.err")"
fi

if [ $failed -ne 0 ]; then
  echo "records on PostgreSQL under Wine: $failed failed"
  exit 1
fi
echo "records on PostgreSQL under Wine: all passed"
