#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test; then builds again with
# AddressSanitizer and UndefinedBehaviorSanitizer and runs every test again;
# then runs each fuzz target for a while (fuzz/run.sh); then the Windows
# build and its tests under Wine (scripts/windows.sh).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh test
jobs=$(nproc 2>/dev/null || echo 2)

# A plain configure with the default generator (Unix Makefiles), as most
# people build: only the translations, whose output folder Ninja alone would
# make by itself.
echo "=== Unix Makefiles: translations ==="
rm -rf build/makefiles
cmake -S . -B build/makefiles -G "Unix Makefiles" -DBUILD_TESTING=OFF >/dev/null
cmake --build build/makefiles --target kd_ui_qm

for preset in dev asan; do
  echo "=== $preset: build ==="
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  echo "=== $preset: tests ==="
  ctest --preset "$preset" -j "$jobs"
done
# Each fuzz target for a bounded time (about a minute in all).
fuzz/run.sh
# Windows: Qt for MinGW from Debian's sources (cached after the first run),
# the cross build, and its tests under Wine.
echo "=== windows: build, tests under Wine ==="
scripts/windows.sh deps
scripts/windows.sh libs
scripts/windows.sh build
scripts/windows.sh test
echo "All tests passed (plain, sanitized, fuzzed and on Windows under Wine)."
