#!/usr/bin/env bash
# scripts/install-deps.sh against stand-ins for apt-get and dpkg-query: each
# use installs its own set (running needs no database server, no fuzzer), a
# held package lock is waited for and said, and a locked update is retried.
#   check_install_deps.sh SOURCE_DIR
set -uo pipefail
script=$1/scripts/install-deps.sh
work=$(mktemp -d)
holder=
trap '[ -n "$holder" ] && kill "$holder" 2>/dev/null; rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

mkdir "$work/bin"
# Nothing installed.
printf '#!/bin/sh\nexit 1\n' >"$work/bin/dpkg-query"
# apt-get logs its arguments; its first update meets a locked list when
# $work/update-locked exists.
cat >"$work/bin/apt-get" <<STUB
#!/bin/sh
echo "\$*" >>"$work/apt.log"
case "\$*" in *update*)
  if [ -e "$work/update-locked" ]; then
    rm -f "$work/update-locked"
    echo "E: Could not get lock /var/lib/apt/lists/lock. It is held by process 1 (apt-get)" >&2
    exit 100
  fi ;;
esac
exit 0
STUB
printf '#!/bin/sh\n"$@"\n' >"$work/bin/sudo"
chmod +x "$work/bin/"*
run() { PATH="$work/bin:$PATH" KD_APT_LOCKS="$work/lock" KD_APT_LOCK_WAIT=30 bash "$script" "$@" 2>&1; }

# What each use installs.
out=$(run run) || fail "run: $out"
grep -q 'install .*qt6-base-dev' "$work/apt.log" || fail "run installs no Qt: $(cat "$work/apt.log")"
for p in postgresql clang lintian tshark xvfb; do
  grep -q "install .* $p\b" "$work/apt.log" && fail "run installs $p"
done
grep -q 'DPkg::Lock::Timeout=30' "$work/apt.log" || fail "apt-get does not wait for the lock: $(cat "$work/apt.log")"
: >"$work/apt.log"
out=$(run test) || fail "test: $out"
for p in qt6-base-dev postgresql clang lintian tshark man-db; do
  grep -q "install .* $p\b" "$work/apt.log" || fail "test does not install $p: $(cat "$work/apt.log")"
done
out=$(run nonsense) && fail "a use not known was taken"
grep -q usage <<<"$out" || fail "no usage for a use not known: $out"

# A held lock is said, with its holder.
: >"$work/apt.log"
: >"$work/lock"
# Held by flock itself (-o: its command gets no copy of the lock), output
# not the test's: killing flock frees the lock and keeps nothing open.
flock -o "$work/lock" sleep 20 >/dev/null 2>&1 &
holder=$!
for _ in $(seq 100); do lslocks --noheadings -o PATH | grep -qF "$work/lock" && break; sleep 0.1; done
out=$(run run) || fail "run with a held lock: $out"
grep -q "Another package install holds the lock: .*Waiting up to 30 s" <<<"$out" || fail "the held lock not said: $out"
kill "$holder"; holder=

# A locked package list is waited for, then the install goes on.
: >"$work/apt.log"
: >"$work/update-locked"
out=$(run run) || fail "a locked update ended the run: $out"
grep -q "package lists are locked" <<<"$out" || fail "the locked lists not said: $out"
[ "$(grep -c update "$work/apt.log")" -eq 2 ] || fail "update not retried: $(cat "$work/apt.log")"
grep -q "install" "$work/apt.log" || fail "no install after the lists came free"

[ "$failures" -eq 0 ] && echo "install-deps.sh: sets, lock waits: all as expected"
exit $((failures > 0))
