#!/usr/bin/env bash
# Runs a command inside a throw-away PostgreSQL cluster of its own: in a
# temporary folder (-t, also as root) and on a free port, so that runs side by
# side, of this tree or another, never take each other's cluster or port.
#
# A port that looks free can still be taken between the probe and the
# server's bind (by another cluster, or by a client socket's local port), so
# ports are picked below the kernel's ephemeral range and a cluster that never
# started is tried again on another port. The command itself runs once: a
# marker tells a failed start from a failed command.
set -uo pipefail

ephemeral_low=32768
if read -r low _ < /proc/sys/net/ipv4/ip_local_port_range 2>/dev/null; then
  ephemeral_low=$low
fi
span=$((ephemeral_low - 20000))
(( span > 1000 )) || span=10000

marker=$(mktemp)
trap 'rm -f "$marker"' EXIT
rm -f "$marker"

for attempt in $(seq 1 8); do
  port=$((20000 + (RANDOM * 32768 + RANDOM) % span))
  if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
    continue
  fi
  PGPORT=$port pg_virtualenv -t sh -c ': > "$0"; exec "$@"' "$marker" "$@"
  rc=$?
  if [[ -e $marker || $rc -eq 0 ]]; then
    exit "$rc"
  fi
  echo "pg-virtualenv.sh: the cluster did not start on port $port (attempt $attempt), trying another" >&2
  sleep 1
done
echo "pg-virtualenv.sh: no cluster could be started" >&2
exit 1
