# Sourced by the benchmark scripts: wall times and their medians.

# Wall time of one run of a command, in microseconds; a failed run ends the script.
time_us() {
  local t0 t1
  t0=$(date +%s%N)
  "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; exit 1; }
  t1=$(date +%s%N)
  echo $(((t1 - t0) / 1000))
}
# The median of numbers, one a line.
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
# Microseconds as milliseconds.
ms() { awk -v us="$1" 'BEGIN { printf "%.1f ms", us / 1000 }'; }
