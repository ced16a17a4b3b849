#!/usr/bin/env bash
# Installs what the tool and its tests need from Debian 12's packages.
# Runs apt only when something is missing; uses sudo when not root.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-serialport-dev libgl-dev
  qt6-l10n-tools qt6-tools-dev   # lupdate, lrelease and their CMake support
  qt6-charts-dev      # the live view's plot
  qt6-translations-l10n   # Qt's own dialogs and buttons in Chinese (qtbase_zh_CN.qm)
  libmodbus-dev
  libqt6sql6-sqlite libqt6sql6-psql   # the record store: SQLite file or PostgreSQL server
  postgresql postgresql-common       # tests of the record store run a throw-away server (pg_virtualenv)
  sqlite3             # scripts/bench-provision.sh fills a store with records
  libcli11-dev        # the command-line tool's subcommands and options
  socat mbpoll
  tshark              # the monitor's captures are read back with its Modbus dissector
  poppler-utils       # certificates are read back as text and pictures (pdftotext, pdftoppm)
  xvfb xauth imagemagick xdotool
  fonts-noto-cjk
  fonts-droid-fallback  # certificates' Chinese text, which PDF readers copy and search as written
  dpkg-dev            # the Debian package: dpkg-shlibdeps, dpkg-buildflags
  help2man            # man pages from each program's --help
  lintian             # checks the package
  desktop-file-utils  # desktop-file-validate
  appstream           # appstreamcli validate
  file                # the package test checks the icons' sizes
  man-db              # the package test renders the man pages
  clang               # fuzz/: the fuzz targets need clang's libFuzzer
  libclang-rt-14-dev  # fuzz/: libFuzzer's and the sanitizers' runtimes
)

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
"${sudo[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq "${missing[@]}"
