#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, ASan, UBSan) and runs each
# for a bounded time from its seed corpus in fuzz/corpus/<target>/.
#   fuzz/run.sh [--seconds N] [target...]    default: 15 s each, every target
# New inputs go to build/fuzz/corpus/<target>/ (the seeds stay as they are);
# an input that crashes or breaks a property is kept as
# build/fuzz/crashes/<target>/crash-*, and the run fails naming it. Replay
# it with: build/fuzz/fuzz_<target> FILE
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${FUZZ_SECONDS:-15}
targets=()
while [ $# -gt 0 ]; do
  case "$1" in
    --seconds) seconds=$2; shift 2 ;;
    -h|--help) sed -n '2,8s/^# \{0,1\}//p' "$0"; exit 0 ;;
    *) targets+=("$1"); shift ;;
  esac
done
[ ${#targets[@]} -gt 0 ] || targets=(frametext catalogue reply stream simulator)

out=build/fuzz
echo "=== fuzz: build ==="
CXX=clang++ cmake -S fuzz -B "$out" -G Ninja >/dev/null
cmake --build "$out" -j 2

failed=()
for t in "${targets[@]}"; do
  bin="$out/fuzz_$t"
  [ -x "$bin" ] || { echo "no fuzz target '$t'" >&2; exit 2; }
  mkdir -p "$out/corpus/$t" "$out/crashes/$t"
  log="$out/fuzz_$t.log"
  echo "=== fuzz: $t (${seconds} s) ==="
  if "$bin" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
      -artifact_prefix="$out/crashes/$t/" "$out/corpus/$t" "fuzz/corpus/$t" >"$log" 2>&1; then
    grep -E '^stat::number_of_executed_units' "$log" | sed 's/^stat::number_of_executed_units: */  runs: /'
  else
    tail -n 30 "$log"
    failed+=("$t")
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  for t in "${failed[@]}"; do
    echo "FUZZ FAILURE in $t; reproducer(s):" >&2
    ls -1t "$out/crashes/$t"/* 2>/dev/null | sed 's/^/  /' >&2 || echo "  (none written; see $out/fuzz_$t.log)" >&2
  done
  exit 1
fi
echo "Fuzzing found nothing (${#targets[@]} targets, ${seconds} s each)."
