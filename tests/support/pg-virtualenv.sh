#!/usr/bin/env bash
# Runs a command inside a throw-away PostgreSQL cluster of its own: in a
# temporary folder (-t, also as root) and on a free port, so that runs side by
# side, of this tree or another, never take each other's cluster or port.
set -euo pipefail
for _ in $(seq 1 50); do
  port=$((20000 + RANDOM % 40000))
  if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
    PGPORT=$port exec pg_virtualenv -t "$@"
  fi
done
echo "pg-virtualenv.sh: no free port found" >&2
exit 1
