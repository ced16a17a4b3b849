# Sourced by the benchmark scripts: a temporary folder $tmp, and $pids for
# the processes they start in the background; both are gone when the script
# ends, however it ends.
tmp=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT
