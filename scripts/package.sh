#!/usr/bin/env bash
# Builds the Debian package from a clean release build in build/package and
# checks it with lintian: build/package/kd7263-tool_<version>_<arch>.deb.
# Install it with: sudo apt install ./build/package/kd7263-tool_*.deb
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
dir=build/package
rm -rf "$dir"

# Debian's own compiler and linker flags, hardening included, as
# dpkg-buildpackage would give them.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
CXXFLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
LDFLAGS="$(dpkg-buildflags --get LDFLAGS)"
export CXXFLAGS LDFLAGS
# Dates in the changelog, metainfo and man pages are the last commit's, so
# building the same commit again gives the same files.
if [ -z "${SOURCE_DATE_EPOCH:-}" ] && git rev-parse --git-dir >/dev/null 2>&1; then
  SOURCE_DATE_EPOCH=$(git log -1 --format=%ct)
  export SOURCE_DATE_EPOCH
fi

# Build type None: the flags above alone, as Debian builds CMake projects.
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=None >/dev/null
# Only what the package holds, not the tests.
cmake --build "$dir" -j "$(nproc 2>/dev/null || echo 2)" --target kd_package_files
cpack --config "$dir/CPackConfig.cmake" -B "$dir"
deb=$(ls "$dir"/kd7263-tool_*.deb)
lintian --fail-on error "$deb"
echo "Package: $deb"
