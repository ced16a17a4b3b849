# What the end-to-end scripts under Wine share: sourced after they set
# `suite` (the name their lines begin with), `work` (a folder of their own)
# and WINE (the Wine loader).

failed=0
pass() { echo "PASS   : $suite::$1"; }
fail() { echo "FAIL!  : $suite::$1: $2"; failed=$((failed + 1)); }

# A Linux path as Wine's Z: drive shows it.
windows_path() { printf 'Z:%s' "$1" | tr / '\\'; }

# Runs a Windows program; its standard output in $work/$1.out, its error in
# $work/$1.err, its exit status in the return value.
win() {
  local name=$1
  shift
  "$WINE" "$@" >"$work/$name.out" 2>"$work/$name.err" </dev/null
}

# Python reads the JSON: `json_check FILE EXPRESSION` is true when the
# expression over `d` (the document) is.
json_check() {
  /usr/bin/python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); sys.exit(0 if eval(sys.argv[2]) else 1)' "$1" "$2"
}

# Waits up to 60 s for the ready lines ($3 of them, one by default) of a
# simulator started with its output in $1; prints them.
ready_line() {
  local log=$1 pid=$2 lines=${3:-1}
  for _ in $(seq 600); do
    if [ "$(grep -c '^LISTENING ' "$log" 2>/dev/null)" -ge "$lines" ]; then
      grep -m"$lines" '^LISTENING ' "$log"
      return 0
    fi
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}
