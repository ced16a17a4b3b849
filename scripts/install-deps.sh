#!/usr/bin/env bash
# Installs from Debian 12's packages what one use of the project needs:
#   scripts/install-deps.sh run    build the programs and run them (scripts/run.sh)
#   scripts/install-deps.sh test   that, and what the tests, fuzzers and package check need (scripts/test.sh)
#   scripts/install-deps.sh        everything, benchmarks included
# Runs apt only when something is missing; uses sudo when not root. When
# another install holds the package lock, it waits for it (up to
# KD_APT_LOCK_WAIT seconds, default 600) and says so.
set -euo pipefail

run_packages=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-serialport-dev libgl-dev
  qt6-l10n-tools qt6-tools-dev   # lupdate, lrelease and their CMake support
  qt6-charts-dev      # the live view's plot
  qt6-translations-l10n   # Qt's own dialogs and buttons in Chinese (qtbase_zh_CN.qm)
  libmodbus-dev
  libqt6sql6-sqlite libqt6sql6-psql   # the record store: SQLite file or PostgreSQL server
  libsqlite3-dev      # exports read an SQLite store through its own interface
  libcli11-dev        # the command-line tool's subcommands and options
  fonts-noto-cjk
  fonts-droid-fallback  # certificates' Chinese text, which PDF readers copy and search as written
)
test_packages=(
  postgresql postgresql-common       # tests of the record store run a throw-away server (pg_virtualenv)
  socat mbpoll        # an independent line and master beside the simulator
  python3-pymodbus    # an independent module (tests/peers) beside the simulator
  tshark              # the monitor's captures are read back with its Modbus dissector
  poppler-utils       # certificates are read back as text and pictures (pdftotext, pdftoppm)
  xvfb xauth imagemagick xdotool
  dpkg-dev            # the Debian package: dpkg-shlibdeps, dpkg-buildflags
  help2man            # man pages from each program's --help
  lintian             # checks the package
  desktop-file-utils  # desktop-file-validate
  appstream           # appstreamcli validate
  file                # the package test checks the icons' sizes
  man-db              # the man pages are rendered and checked
  clang               # fuzz/: the fuzz targets need clang's libFuzzer
  libclang-rt-14-dev  # fuzz/: libFuzzer's and the sanitizers' runtimes
)
bench_packages=(
  sqlite3             # scripts/bench-provision.sh fills a store with records
  strace              # scripts/bench-cli.sh times the reference client's own sleep
)

case "${1:-all}" in
  run) packages=("${run_packages[@]}") ;;
  test) packages=("${run_packages[@]}" "${test_packages[@]}") ;;
  all) packages=("${run_packages[@]}" "${test_packages[@]}" "${bench_packages[@]}") ;;
  *) echo "usage: $0 [run|test|all]" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
if [ "$(id -u)" -eq 0 ]; then
  sudo=()
elif command -v sudo >/dev/null 2>&1; then
  sudo=(sudo)
else
  echo "Not root and no sudo: install these packages first: ${missing[*]}" >&2
  exit 1
fi

wait_s=${KD_APT_LOCK_WAIT:-600}
# apt's lock files; a holder shows in the kernel's list of locks.
# (KD_APT_LOCKS, separated by ':', names others: the script's own test.)
IFS=: read -r -a locks <<<"${KD_APT_LOCKS:-/var/lib/dpkg/lock-frontend:/var/lib/dpkg/lock:/var/lib/apt/lists/lock:/var/cache/apt/archives/lock}"
lock_holder() {
  command -v lslocks >/dev/null || return 1
  local held
  local patterns=()
  for l in "${locks[@]}"; do patterns+=(-e "$l"); done
  held=$(lslocks --noheadings --output COMMAND,PID,PATH 2>/dev/null | grep -F "${patterns[@]}" | head -n 1) || return 1
  [ -n "$held" ] && echo "$held" | awk '{print $1 " (process " $2 ")"}'
}
if holder=$(lock_holder); then
  echo "Another package install holds the lock: $holder. Waiting up to $wait_s s for it to finish..."
fi
# apt-get waits for the dpkg lock itself; the package lists' lock of an
# update it does not wait for, so that is retried here.
apt_opts=(-o "DPkg::Lock::Timeout=$wait_s")
deadline=$((SECONDS + wait_s))
until err=$("${sudo[@]}" apt-get "${apt_opts[@]}" update -qq 2>&1 >/dev/null); do
  if ! grep -q 'lock' <<<"$err" || [ $SECONDS -ge $deadline ]; then
    echo "$err" >&2
    exit 1
  fi
  echo "The package lists are locked by another install; waiting..."
  sleep 2
done
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get "${apt_opts[@]}" install -y -qq "${missing[@]}"
