#!/usr/bin/env bash
# The Windows build on Debian 12: installs MinGW-w64, Wine and NSIS, builds Qt
# and the libraries the programs link for MinGW from Debian's own source
# packages (once, into a cache outside the clone), cross-builds the layers
# ported so far, packs the programs with what they load into an installer
# and a zip, and runs their tests under Wine (README, "Windows").
#
#   scripts/windows.sh [all|deps|libs|build|package|test]   (default: all)
#
# The cache lives in ${XDG_CACHE_HOME:-$HOME/.cache}/kd7263-windows/<key>, or
# in KD_WINDOWS_CACHE when set; a new key (new Qt version or recipe) builds
# anew beside the old one. Remove the folder to clear it.
set -euo pipefail
cd "$(dirname "$0")/.."
src_root=$PWD

step=${1:-all}
jobs=${KD_JOBS:-$(nproc 2>/dev/null || echo 2)}

# What the cached libraries are built from; change the recipe number when
# the way they are built changes.
qt_version=6.4.2
recipe=1
key="qt${qt_version}-mingw12-r${recipe}"
cache_root=${KD_WINDOWS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/kd7263-windows}
cache=$cache_root/$key
prefix=$cache/prefix
triplet=x86_64-w64-mingw32

as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }

deps() {
  # The Linux build's packages: host Qt tools, and the simulator the tests use.
  scripts/install-deps.sh test
  local packages=(g++-mingw-w64-x86-64-posix wine wine64 nsis zip python3 xvfb xauth patch xz-utils)
  local missing=()
  for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${missing[@]}"
  fi
}

# Debian's source packages through the machine's own apt sources: the same
# entries with deb-src, in a private folder, so nothing of the system's apt
# configuration changes.
fetch_sources() {
  local apt=$cache/apt
  mkdir -p "$apt/parts" "$apt/lists/partial" "$cache/src"
  local found=0
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -e "$f" ] || continue
    sed 's/^Types:.*/Types: deb-src/' "$f" >"$apt/parts/$(basename "$f")"
    found=1
  done
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -e "$f" ] || continue
    sed -n 's/^deb \(.*\)/deb-src \1/p' "$f" >"$apt/parts/$(basename "$f")"
    found=1
  done
  [ $found -eq 1 ] || { echo "windows.sh: no apt sources found in /etc/apt" >&2; exit 1; }
  local opts=(-o Dir::Etc::SourceList=/dev/null -o "Dir::Etc::SourceParts=$apt/parts"
    -o "Dir::State::Lists=$apt/lists" -o Debug::NoLocking=1)
  apt-get "${opts[@]}" -q update >/dev/null
  (cd "$cache/src" && apt-get "${opts[@]}" -q source --download-only "$@" >/dev/null)
}

# Unpacks a Debian source package (upstream tarball + Debian's patches).
unpack() {
  local name=$1 dir=$2
  [ -d "$dir" ] && return 0
  local dsc
  dsc=$(ls "$cache/src/${name}"_*.dsc | head -n1)
  local tmp=$cache/src/unpack-$name
  rm -rf "$tmp" && mkdir -p "$tmp"
  local orig
  orig=$(ls "$cache/src/${name}"_*.orig.tar.* | grep -v "\.orig-" | head -n1)
  tar -xf "$orig" -C "$tmp"
  local top
  top=$(ls "$tmp")
  local debian
  debian=$(ls "$cache/src/${name}"_*.debian.tar.* 2>/dev/null | head -n1 || true)
  if [ -n "$debian" ]; then
    tar -xf "$debian" -C "$tmp/$top"
    if [ -f "$tmp/$top/debian/patches/series" ]; then
      grep -v '^\s*#' "$tmp/$top/debian/patches/series" | while read -r p _; do
        [ -n "$p" ] && patch -s -p1 -d "$tmp/$top" <"$tmp/$top/debian/patches/$p"
      done
    fi
  fi
  mv "$tmp/$top" "$dir"
  rm -rf "$tmp" "$dsc.unused"
}

toolchain=$src_root/cmake/mingw-w64-x86_64.cmake

build_sqlite() {
  [ -f "$prefix/lib/libsqlite3.a" ] && return 0
  unpack sqlite3 "$cache/src/sqlite3"
  local b=$cache/build/sqlite3
  rm -rf "$b" && mkdir -p "$b"
  (cd "$b" && "$cache/src/sqlite3/configure" --disable-tcl >/dev/null && make -s sqlite3.c >/dev/null)
  mkdir -p "$prefix/lib" "$prefix/include"
  $triplet-gcc-posix -O2 -DSQLITE_THREADSAFE=1 -DSQLITE_ENABLE_COLUMN_METADATA -c "$b/sqlite3.c" -o "$b/sqlite3.o"
  $triplet-gcc-ar-posix rcs "$prefix/lib/libsqlite3.a" "$b/sqlite3.o"
  cp "$b/sqlite3.h" "$b/sqlite3ext.h" "$prefix/include/"
}

build_libmodbus() {
  [ -f "$prefix/lib/libmodbus.dll.a" ] && return 0
  unpack libmodbus "$cache/src/libmodbus"
  local s=$cache/src/libmodbus/src b=$cache/build/libmodbus
  rm -rf "$b" && mkdir -p "$b"
  cp "$s/win32/config.h.win32" "$b/config.h"
  local ver
  ver=$(sed -n 's/^AC_INIT(\[libmodbus\],\[\([0-9.]*\)\].*/\1/p; s/^m4_define(\[libmodbus_version_\(major\|minor\|micro\)\], \[\([0-9]*\)\])/\2/p' \
    "$cache/src/libmodbus/configure.ac" | paste -sd. -)
  local major minor micro
  IFS=. read -r major minor micro <<<"$ver"
  sed -e "s/@LIBMODBUS_VERSION_MAJOR@/$major/; s/@LIBMODBUS_VERSION_MINOR@/$minor/; s/@LIBMODBUS_VERSION_MICRO@/$micro/" \
    -e "s/@LIBMODBUS_VERSION@/$ver/" "$s/modbus-version.h.in" >"$b/modbus-version.h"
  $triplet-gcc-posix -O2 -shared -DDLLBUILD -I"$b" -I"$s" "$s/modbus.c" "$s/modbus-data.c" "$s/modbus-rtu.c" \
    "$s/modbus-tcp.c" -o "$b/libmodbus-5.dll" -Wl,--out-implib,"$b/libmodbus.dll.a" -lws2_32
  mkdir -p "$prefix/include/modbus" "$prefix/lib/pkgconfig" "$prefix/bin"
  cp "$s/modbus.h" "$s/modbus-rtu.h" "$s/modbus-tcp.h" "$b/modbus-version.h" "$prefix/include/modbus/"
  cp "$b/libmodbus-5.dll" "$prefix/bin/"
  cp "$b/libmodbus.dll.a" "$prefix/lib/"
  cat >"$prefix/lib/pkgconfig/libmodbus.pc" <<EOF
prefix=$prefix
libdir=\${prefix}/lib
includedir=\${prefix}/include
Name: libmodbus
Description: Modbus library (MinGW)
Version: $ver
Libs: -L\${libdir} -lmodbus
Cflags: -I\${includedir}/modbus
EOF
}

build_qtbase() {
  [ -f "$prefix/lib/cmake/Qt6Widgets/Qt6WidgetsConfig.cmake" ] && return 0
  unpack qt6-base "$cache/src/qtbase"
  local b=$cache/build/qtbase
  rm -rf "$b" && mkdir -p "$b"
  # Only what the programs and their tests use: Core, Gui, Widgets, Network,
  # Sql (SQLite), Test, OpenGL for the chart. direct2d stays: without it
  # PrintSupport fails to link.
  cmake -S "$cache/src/qtbase" -B "$b" -G Ninja -Wno-dev \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DKD_WINDOWS_PREFIX="$prefix" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF \
    -DFEATURE_dbus=OFF -DFEATURE_openssl=OFF -DFEATURE_tabletevent=OFF \
    -DFEATURE_sql_odbc=OFF -DFEATURE_sql_psql=OFF -DFEATURE_sql_mysql=OFF -DFEATURE_sql_ibase=OFF \
    -DFEATURE_sql_oci=OFF -DFEATURE_sql_db2=OFF -DFEATURE_sql_sqlite=ON -DFEATURE_system_sqlite=ON \
    -DSQLite3_INCLUDE_DIR="$prefix/include" -DSQLite3_LIBRARY="$prefix/lib/libsqlite3.a" \
    -DFEATURE_concurrent=OFF -DFEATURE_xml=OFF -DFEATURE_vulkan=OFF -DFEATURE_jpeg=OFF -DFEATURE_gif=OFF \
    >"$cache/qtbase-configure.log"
  cmake --build "$b" -j "$jobs"
  cmake --install "$b" >/dev/null
}

# A Qt project configured, built and installed against the Qt above. The
# toolchain is named again: the one Qt recorded is where the cache was first
# made, which may be gone.
qt_project() {
  local name=$1 src=$2
  shift 2
  local b=$cache/build/$name
  rm -rf "$b" && mkdir -p "$b"
  "$prefix/bin/qt-cmake" -S "$src" -B "$b" -G Ninja -Wno-dev -DQT_CHAINLOAD_TOOLCHAIN_FILE="$toolchain" \
    -DKD_WINDOWS_PREFIX="$prefix" -DCMAKE_BUILD_TYPE=Release "$@" >"$cache/$name-configure.log"
  cmake --build "$b" -j "$jobs"
  cmake --install "$b" >/dev/null
}

build_qtcharts() {
  [ -f "$prefix/lib/cmake/Qt6Charts/Qt6ChartsConfig.cmake" ] && return 0
  unpack qt6-charts "$cache/src/qtcharts"
  qt_project qtcharts "$cache/src/qtcharts" -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF
}

# PostgreSQL for the records: libpq from Debian's postgresql-15 source, and
# Qt's PostgreSQL driver built on its own against the Qt above. It has a
# stamp of its own, so a cache made before it keeps its Qt and only this
# part builds (about 2 minutes on 2 cores). Debian's MinGW has no OpenSSL:
# libpq is built without it, and a store that asks for TLS is refused.
pq_recipe=2
pq_stamp=$cache/postgresql-r$pq_recipe.done

build_libpq() {
  unpack postgresql-15 "$cache/src/postgresql"
  local s=$cache/src/postgresql b=$cache/build/postgresql
  rm -rf "$b" && mkdir -p "$b"
  (cd "$b" && "$s/configure" --host=$triplet CC=$triplet-gcc-posix AR=$triplet-gcc-ar-posix \
    --without-readline --without-zlib --without-icu --without-openssl --without-gssapi --without-ldap \
    --without-llvm >"$cache/postgresql-configure.log" 2>&1) ||
    { tail -n 20 "$cache/postgresql-configure.log" >&2; echo "windows.sh: libpq did not configure" >&2; exit 1; }
  # libpq and the parts of src/port and src/common it links, nothing else.
  make -s -C "$b/src/interfaces/libpq" -j "$jobs" >"$cache/postgresql-build.log" 2>&1 ||
    { tail -n 20 "$cache/postgresql-build.log" >&2; echo "windows.sh: libpq did not build" >&2; exit 1; }
  local inc=$prefix/include/postgresql
  mkdir -p "$inc" "$prefix/lib" "$prefix/bin"
  cp "$s/src/interfaces/libpq/libpq-fe.h" "$s/src/interfaces/libpq/libpq-events.h" "$s/src/include/postgres_ext.h" \
    "$b/src/include/pg_config.h" "$b/src/include/pg_config_ext.h" "$inc/"
  cp "$b/src/interfaces/libpq/libpq.dll" "$prefix/bin/"
  # The import library names the DLL as it is spelled on the disk (libpq's
  # own says LIBPQ.dll), so that what imports it is found by name anywhere.
  $triplet-dlltool --input-def "$b/src/interfaces/libpq/libpqdll.def" --dllname libpq.dll \
    --output-lib "$prefix/lib/libpq.dll.a"
}

build_qsqlpsql() {
  rm -f "$prefix/plugins/sqldrivers/qsqlpsql.dll"
  unpack qt6-base "$cache/src/qtbase"
  # Qt's SQL drivers build as a project of their own against an installed Qt.
  qt_project qsqlpsql "$cache/src/qtbase/src/plugins/sqldrivers" \
    -DFEATURE_sql_psql=ON -DFEATURE_sql_sqlite=OFF -DFEATURE_sql_odbc=OFF -DFEATURE_sql_mysql=OFF \
    -DFEATURE_sql_ibase=OFF -DFEATURE_sql_oci=OFF -DFEATURE_sql_db2=OFF \
    -DPostgreSQL_INCLUDE_DIR="$prefix/include/postgresql" -DPostgreSQL_LIBRARY="$prefix/lib/libpq.dll.a"
  [ -f "$prefix/plugins/sqldrivers/qsqlpsql.dll" ] ||
    { echo "windows.sh: Qt's PostgreSQL driver was not built ($cache/qsqlpsql-configure.log)" >&2; exit 1; }
}

postgresql_libs() {
  [ -f "$pq_stamp" ] && return 0
  # One builder at a time: several trees share the cache.
  (
    flock 9
    [ -f "$pq_stamp" ] && exit 0
    echo "Windows libraries: PostgreSQL client and Qt driver into $cache"
    [ -n "$(ls "$cache/src/"postgresql-15_*.dsc 2>/dev/null)" ] || fetch_sources postgresql-15
    local unpacked_qtbase=0
    [ -d "$cache/src/qtbase" ] || unpacked_qtbase=1
    build_libpq
    build_qsqlpsql
    rm -rf "$cache/build/postgresql" "$cache/build/qsqlpsql" "$cache/src/postgresql"
    rmdir "$cache/build" 2>/dev/null || true
    [ $unpacked_qtbase -eq 0 ] || rm -rf "$cache/src/qtbase"
    rm -f "$cache"/postgresql-r*.done
    touch "$pq_stamp"
  ) 9>"$cache/postgresql.lock"
}

libs() {
  if [ -f "$cache/done" ]; then
    echo "Windows libraries: cached in $cache"
    postgresql_libs
    return 0
  fi
  echo "Windows libraries: building into $cache"
  mkdir -p "$cache"
  [ -n "$(ls "$cache/src/"*.dsc 2>/dev/null)" ] || fetch_sources qt6-base qt6-charts sqlite3 libmodbus
  build_sqlite
  build_libmodbus
  build_qtbase
  build_qtcharts
  postgresql_libs
  # The build trees and unpacked sources are large and not needed once
  # installed; the downloaded packages stay.
  rm -rf "$cache/build" "$cache/src/qtbase" "$cache/src/qtcharts" "$cache/src/sqlite3" "$cache/src/libmodbus"
  touch "$cache/done"
}

build() {
  [ -f "$cache/done" ] || { echo "windows.sh: run 'scripts/windows.sh libs' first" >&2; exit 1; }
  # A cache made before the PostgreSQL part gets it here, once.
  postgresql_libs
  # CLI11 is headers only: the host's, beside the Windows libraries.
  [ -d "$prefix/include/CLI" ] || cp -r /usr/include/CLI "$prefix/include/"
  export KD_WINDOWS_PREFIX=$prefix
  windows_icon
  cmake --preset windows -DKD_WINDOWS_ICON="$src_root/$icon_dir/kd7263-tool.ico" >/dev/null
  cmake --build --preset windows -j "$jobs"
}

# The programs' icon for Explorer and the Start menu, drawn by the same code
# as the window's (the Linux build's renderer) and packed into an .ico.
icon_dir=build/windows-icon
windows_icon() {
  local renderer=build/dev/packaging/kd_render_icon
  [ -f build/dev/build.ninja ] || cmake --preset dev >/dev/null
  cmake --build --preset dev -j "$jobs" --target kd_render_icon >/dev/null
  rm -rf "$icon_dir" && mkdir -p "$icon_dir"
  local sizes=(16 24 32 48 64 256) pictures=() n
  "$renderer" "$icon_dir" "${sizes[@]}"
  for n in "${sizes[@]}"; do pictures+=("$icon_dir/$n/kd7263-tool.png"); done
  python3 packaging/windows/make-ico.py "$icon_dir/kd7263-tool.ico" "${pictures[@]}"
}

# The programs and everything they load, in one folder (build/windows/stage):
# windeployqt is not there for a cross build, so each program's and
# plugin's imports (objdump -p) are followed to the DLLs of the Qt prefix
# and the MinGW runtime; what none of those folders has is Windows' own.
stage_dir=build/windows/stage
package_dir=build/windows/package

version() { sed -n 's/^project([a-z0-9]* VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt; }

dll_dirs() { printf '%s\n' "$prefix/bin" "/usr/lib/gcc/$triplet/12-posix" "/usr/$triplet/lib"; }

# The DLL named `name` (any case) in our folders, or nothing.
find_dll() {
  local name=$1 d f
  while read -r d; do
    f=$(find "$d" -maxdepth 1 -iname "$name" -print -quit 2>/dev/null)
    [ -n "$f" ] && { echo "$f"; return 0; }
  done < <(dll_dirs)
  return 0
}

stage() {
  [ -f build/windows/app/kd7263-tool.exe ] || { echo "windows.sh: run 'scripts/windows.sh build' first" >&2; exit 1; }
  rm -rf "$stage_dir" && mkdir -p "$stage_dir"
  local programs=() p
  # kd7263ctl loads its certificate writer from beside it.
  for p in app/kd7263-tool.exe cli/kd7263ctl.exe cli/kd7263ctl-certificate.dll tools/kd7263-sim/kd7263-sim.exe; do
    [ -f "build/windows/$p" ] && programs+=("build/windows/$p")
  done
  cp "${programs[@]}" "$stage_dir/"
  # The plugins the window loads: the Windows platform, the native style,
  # the record stores' drivers and the icon format.
  local plugin
  for plugin in platforms/qwindows.dll styles/qwindowsvistastyle.dll sqldrivers/qsqlite.dll \
    sqldrivers/qsqlpsql.dll imageformats/qico.dll; do
    [ -f "$prefix/plugins/$plugin" ] || continue
    mkdir -p "$stage_dir/$(dirname "$plugin")"
    cp "$prefix/plugins/$plugin" "$stage_dir/$plugin"
  done
  # Imports, followed until nothing new turns up.
  local queue=() seen=" " file name found
  while IFS= read -r file; do queue+=("$file"); done < <(find "$stage_dir" -iname '*.exe' -o -iname '*.dll')
  while [ ${#queue[@]} -gt 0 ]; do
    file=${queue[0]}
    queue=("${queue[@]:1}")
    while read -r name; do
      case "$seen" in *" ${name,,} "*) continue ;; esac
      seen="$seen${name,,} "
      found=$(find_dll "$name")
      if [ -n "$found" ]; then
        cp "$found" "$stage_dir/"
        queue+=("$stage_dir/$(basename "$found")")
      fi
    done < <($triplet-objdump -p "$file" | sed -n 's/^\s*DLL Name: //p')
  done
  # Our own libraries must all be there; anything else left is Windows'.
  for file in "$stage_dir"/*.exe "$stage_dir"/*/*.dll; do
    while read -r name; do
      [ -e "$stage_dir/$name" ] && continue
      case "${name,,}" in
        qt6*|lib*) echo "windows.sh: $name, which $(basename "$file") loads, was not found" >&2; exit 1 ;;
      esac
    done < <($triplet-objdump -p "$file" | sed -n 's/^\s*DLL Name: //p')
  done
  # Qt's own dialogs in Chinese; the window's English is built into it.
  mkdir -p "$stage_dir/translations"
  local qm=/usr/share/qt6/translations/qtbase_zh_CN.qm
  [ -f "$qm" ] || { echo "windows.sh: $qm is missing (package qt6-translations-l10n)" >&2; exit 1; }
  cp "$qm" "$stage_dir/translations/"
  # Paths relative to the programs' folder, wherever it is installed.
  printf '[Paths]\nPrefix = .\nPlugins = .\nTranslations = translations\n' >"$stage_dir/qt.conf"
  cp packaging/copyright "$stage_dir/copyright.txt"
  find "$stage_dir" \( -iname '*.exe' -o -iname '*.dll' \) -exec $triplet-strip --strip-unneeded {} +
}

package() {
  stage
  local v
  v=$(version)
  rm -rf "$package_dir" && mkdir -p "$package_dir"
  local name=kd7263-tool-$v
  # The zip: the same folder under the version's name, run from where it is unpacked.
  cp -r "$stage_dir" "$package_dir/$name"
  (cd "$package_dir" && zip -qr -X "$name-windows-x64.zip" "$name")
  rm -rf "${package_dir:?}/$name"
  # What the uninstaller removes: each installed file by name, then the
  # folders deepest first, so that nothing else in a folder a user chose
  # goes with them.
  local files=$package_dir/uninstall-files.nsh rel
  : >"$files"
  while IFS= read -r rel; do
    printf 'Delete "$INSTDIR\\%s"\n' "${rel//\//\\}" >>"$files"
  done < <(cd "$stage_dir" && find . -type f | sed 's|^\./||' | sort)
  while IFS= read -r rel; do
    printf 'RMDir "$INSTDIR\\%s"\n' "${rel//\//\\}" >>"$files"
  done < <(cd "$stage_dir" && find . -mindepth 1 -type d | sed 's|^\./||' | sort -r)
  local icon=()
  [ -f "$icon_dir/kd7263-tool.ico" ] && icon=(-DICON="$src_root/$icon_dir/kd7263-tool.ico")
  makensis -V2 -DVERSION="$v" -DSTAGE="$src_root/$stage_dir" -DFILES="$src_root/$files" \
    -DOUTFILE="$src_root/$package_dir/$name-setup.exe" \
    "${icon[@]}" packaging/windows/kd7263-tool.nsi
  echo "Windows packages: $package_dir/$name-setup.exe, $package_dir/$name-windows-x64.zip"
}

# Wine in a prefix of its own for this run, with the Windows Qt and the
# MinGW runtime on its DLL path; its server is stopped and the prefix removed
# on exit.
wine_up() {
  wine=/usr/lib/wine/wine64
  WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/kd7263-wine.XXXXXX")
  # winemenubuilder would copy Start-menu entries into the Linux desktop's menu.
  export WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml=;winemenubuilder.exe=d'
  local dirs=("$prefix/bin" "/usr/lib/gcc/$triplet/12-posix" "/usr/$triplet/lib")
  WINEPATH=$(printf 'Z:%s;' "${dirs[@]}" | tr / '\\')
  export WINEPATH
  trap 'sim_down; wine_down; x_down' EXIT
  "$wine" wineboot -i </dev/null >/dev/null 2>&1
  # One server for every program of the run.
  /usr/lib/wine/wineserver -p 2>/dev/null || true
}

wine_down() {
  [ -n "${WINEPREFIX:-}" ] || return 0
  /usr/lib/wine/wineserver -k 2>/dev/null || true
  /usr/lib/wine/wineserver -w 2>/dev/null || true
  rm -rf "$WINEPREFIX"
  WINEPREFIX=
}

# A screen for the window's tests: Xvfb on a display number it picks
# itself, so parallel runs do not meet.
x_up() {
  x_dir=$(mktemp -d "${TMPDIR:-/tmp}/kd7263-x.XXXXXX")
  mkfifo "$x_dir/display"
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$x_dir/display" >"$x_dir/log" 2>&1 &
  x_pid=$!
  local number
  # The number comes once the server is ready; nothing when it failed.
  read -r -t 30 number <"$x_dir/display" || true
  [ -n "$number" ] || { cat "$x_dir/log" >&2; echo "windows.sh: Xvfb did not start" >&2; exit 1; }
  export DISPLAY=:$number
}

x_down() {
  [ -n "${x_pid:-}" ] || return 0
  kill -TERM "$x_pid" 2>/dev/null || true
  wait "$x_pid" 2>/dev/null || true
  rm -rf "$x_dir"
  x_pid=
}

# The Linux simulator on a pseudo-terminal, as COM1 of the Wine prefix
# (HKLM\Software\Wine\Ports, read when the prefix's server starts), and a
# null modem of two pseudo-terminals, one side COM2, for the Windows
# simulator.
linux_sim=build/dev/tools/kd7263-sim/kd7263-sim
linux_ctl=build/dev/cli/kd7263ctl
sim_up() {
  local sim=$linux_sim
  # Built (or found up to date) from this tree: the Windows programs are held
  # against them.
  [ -f build/dev/build.ninja ] || cmake --preset dev >/dev/null
  cmake --build --preset dev -j "$jobs" --target kd7263-sim kd7263ctl >/dev/null
  sim_dir=$(mktemp -d "${TMPDIR:-/tmp}/kd7263-sim.XXXXXX")
  "$sim" --link "$sim_dir/module" --fixed --temp 1=25 >"$sim_dir/log" 2>&1 &
  sim_pid=$!
  local waited=0
  until grep -q '^LISTENING ' "$sim_dir/log"; do
    kill -0 "$sim_pid" 2>/dev/null || { cat "$sim_dir/log" >&2; echo "windows.sh: the simulator did not start" >&2; exit 1; }
    [ $waited -lt 200 ] || { echo "windows.sh: no ready line from the simulator in 20 s" >&2; exit 1; }
    sleep 0.1
    waited=$((waited + 1))
  done
  socat pty,raw,echo=0,link="$sim_dir/com2" pty,raw,echo=0,link="$sim_dir/null-modem" 2>"$sim_dir/socat.log" &
  socat_pid=$!
  waited=0
  until [ -e "$sim_dir/com2" ] && [ -e "$sim_dir/null-modem" ]; do
    kill -0 "$socat_pid" 2>/dev/null || { cat "$sim_dir/socat.log" >&2; echo "windows.sh: socat did not start" >&2; exit 1; }
    [ $waited -lt 200 ] || { echo "windows.sh: no null modem from socat in 20 s" >&2; exit 1; }
    sleep 0.1
    waited=$((waited + 1))
  done
  "$wine" reg add 'HKLM\Software\Wine\Ports' /v COM1 /t REG_SZ /d "$sim_dir/module" /f >/dev/null 2>&1
  "$wine" reg add 'HKLM\Software\Wine\Ports' /v COM2 /t REG_SZ /d "$sim_dir/com2" /f >/dev/null 2>&1
  # The mapping is read when the server starts. The prefix's own processes
  # (services, device manager) start again here, with no test's output
  # pipe that they would otherwise hold open after the test ends.
  /usr/lib/wine/wineserver -k 2>/dev/null || true
  /usr/lib/wine/wineserver -w 2>/dev/null || true
  /usr/lib/wine/wineserver -p 2>/dev/null || true
  "$wine" wineboot -r </dev/null >/dev/null 2>&1
  export KD_TEST_COM=COM1
}

sim_down() {
  [ -n "${sim_pid:-}" ] || return 0
  kill -TERM "$sim_pid" 2>/dev/null || true
  wait "$sim_pid" 2>/dev/null || true
  if [ -n "${socat_pid:-}" ]; then
    kill -TERM "$socat_pid" 2>/dev/null || true
    wait "$socat_pid" 2>/dev/null || true
    socat_pid=
  fi
  rm -rf "$sim_dir"
  sim_pid=
}

# A Linux path as Wine's drive Z: names it.
win_path() { printf 'Z:%s' "${1//\//\\}"; }

# The installer under Wine, as a user would run it: silently, for this
# user (the installed window then started on the simulator's COM port until
# its log has a sample) and for everyone; each time the uninstaller after,
# and then nothing of the program is left in the prefix's files or registry
# (the records folder aside: it is the user's data and stays by design).
test_installer() {
  local setup
  setup=$(ls "$src_root/$package_dir"/kd7263-tool-*-setup.exe 2>/dev/null | head -n1)
  [ -n "$setup" ] || { echo "windows.sh: no installer: run 'scripts/windows.sh package' first" >&2; return 1; }
  install_round "$setup" CurrentUser && install_round "$setup" AllUsers &&
    install_round "$setup" CurrentUser "$WINEPREFIX/drive_c/Tools"
}

# One install and uninstall; with a third argument, into that folder, which
# already holds files of other programs that must stay.
install_round() {
  local setup=$1 mode=$2 chosen=${3:-}
  local c=$WINEPREFIX/drive_c work user_dir dir menu root
  work=$(mktemp -d "${TMPDIR:-/tmp}/kd7263-install.XXXXXX")
  user_dir=$(find "$c/users" -mindepth 1 -maxdepth 1 -type d ! -name Public | head -n1)
  local where=()
  if [ -n "$chosen" ]; then
    mkdir -p "$chosen/platforms"
    echo other >"$chosen/other.exe"
    echo other >"$chosen/platforms/other.dll"
    # NSIS takes the folder last and unquoted.
    local folder=${chosen/#"$c"/C:}
    where=("/D=${folder//\//\\}")
  fi
  if [ "$mode" = CurrentUser ]; then
    dir=$user_dir/AppData/Local/Programs/kd7263-tool
    menu="$user_dir/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/KD7263"
    root=HKCU
  else
    dir="$c/Program Files/kd7263-tool"
    menu="$c/ProgramData/Microsoft/Windows/Start Menu/Programs/KD7263"
    root=HKLM
  fi
  fail() { echo "windows.sh: installer ($mode): $*" >&2; rm -rf "$work"; return 1; }
  # What the prefix holds before, to hold the uninstall against.
  (cd "$c" && find . -path ./windows -prune -o -path '*/Temp' -prune -o -print | sort) >"$work/before"

  "$wine" "$setup" /S "/$mode" "${where[@]}" </dev/null >/dev/null 2>&1 || fail "the silent install failed ($?)" || return 1
  [ -z "$chosen" ] || dir=$chosen
  local f
  for f in kd7263-tool.exe uninstall.exe Qt6Core.dll Qt6Widgets.dll libstdc++-6.dll platforms/qwindows.dll \
    sqldrivers/qsqlite.dll qt.conf translations/qtbase_zh_CN.qm; do
    [ -f "$dir/$f" ] || fail "$f is not in $dir" || return 1
  done
  for f in "KD7263 Setup Tool.lnk" "KD7263 Monitoring Station.lnk"; do
    [ -f "$menu/$f" ] || fail "no Start-menu entry $f in $menu" || return 1
  done
  local key="$root\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\kd7263-tool"
  "$wine" reg query "$key" /v UninstallString </dev/null 2>/dev/null | grep -q 'uninstall.exe' \
    || fail "no uninstall entry under $key" || return 1

  if [ "$mode" = CurrentUser ] && [ -z "$chosen" ]; then
    # The installed window: the live view on COM1, sampling into a log;
    # with no DLL path, so that only what was installed is loaded.
    local log=$work/station.csv
    WINEPATH= KD7263_REPORT_WINDOWS=1 "$wine" "$dir/kd7263-tool.exe" --live --port "$KD_TEST_COM" --baud 9600 --station 1 \
      --log "$(win_path "$log")" \
      </dev/null >"$work/window.out" 2>&1 &
    local pid=$! waited=0
    # A sample row whose first channel holds the simulator's 25 °C.
    until [ -f "$log" ] && awk -F, '!/^#/ && $1 != "time" && $2 ~ /^25(\.0+)?$/ { f = 1 } END { exit !f }' "$log"; do
      kill -0 "$pid" 2>/dev/null || { cat "$work/window.out" >&2; fail "the installed window ended before a sample"; return 1; }
      [ $waited -lt 600 ] || { kill "$pid"; cat "$work/window.out" >&2; fail "no sample in the log after 60 s"; return 1; }
      sleep 0.1
      waited=$((waited + 1))
    done
    grep -q 'window shown kd::frmMain' "$work/window.out" || { kill "$pid"; fail "the main window was not shown"; return 1; }
    # One file from the first sample on, none of it written twice.
    ! grep -q 'written afresh' "$log" || { kill "$pid"; cat "$log" >&2; fail "the log was started again"; return 1; }
    kill -TERM "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  fi

  # The uninstaller copies itself aside and returns at once; the copy
  # removes the folder last, and then its parent when it made it.
  local parent
  parent=$(dirname "$dir")
  grep -qxF "./${parent#"$c"/}" "$work/before" && parent=
  "$wine" "$dir/uninstall.exe" /S "/$mode" </dev/null >/dev/null 2>&1 || fail "the uninstaller failed" || return 1
  # A folder that held other files stays; its uninstaller goes last but one.
  local gone=$dir
  [ -z "$chosen" ] || { gone=$dir/uninstall.exe; parent=; }
  local waited=0
  while { [ -e "$gone" ] || { [ -n "$parent" ] && [ -e "$parent" ]; }; } && [ $waited -lt 600 ]; do
    sleep 0.1
    waited=$((waited + 1))
  done
  local left
  for left in "$gone" "$menu"; do
    [ ! -e "$left" ] || fail "left behind: $left" || return 1
  done
  if [ -n "$chosen" ]; then
    [ -f "$chosen/other.exe" ] && [ -f "$chosen/platforms/other.dll" ] ||
      fail "the uninstaller removed another program's files from $chosen" || return 1
  fi
  (cd "$c" && find . -path ./windows -prune -o -path '*/Temp' -prune -o -print | sort) >"$work/after"
  local added
  added=$(comm -13 "$work/before" "$work/after" | grep -v '/AppData/Local/kd7263\(/\|$\)' || true)
  [ -z "$added" ] || fail "files left behind: $added" || return 1
  "$wine" reg export HKCU "$(win_path "$work/hkcu.reg")" /y </dev/null >/dev/null 2>&1
  "$wine" reg export 'HKLM\Software' "$(win_path "$work/hklm.reg")" /y </dev/null >/dev/null 2>&1
  [ -s "$work/hkcu.reg" ] && [ -s "$work/hklm.reg" ] || fail "the registry could not be read back" || return 1
  # The simulator's mapping as COM1 names its folder; nothing else may.
  local keys
  keys=$(iconv -f UTF-16LE -t UTF-8 "$work/hkcu.reg" "$work/hklm.reg" | grep -i 'kd7263' | grep -v 'kd7263-sim\.' || true)
  [ -z "$keys" ] || fail "registry entries left behind: $keys" || return 1
  if [ -n "$chosen" ]; then
    echo "windows.sh: installer: installed into a folder with other files, the uninstaller took only its own"
    rm -rf "$chosen"
  else
    echo "windows.sh: installer: installed for $mode$([ "$mode" = CurrentUser ] && echo ', the window read the simulator'), the uninstaller left nothing"
  fi
  rm -rf "$work"
}

run_tests() {
  export KD_WINDOWS_PREFIX=$prefix
  # The installer and the zip of this build, which the test installs.
  package
  x_up
  wine_up
  sim_up
  local rc=0
  rm -f build/windows/tests/*/*.log
  ctest --preset windows -j "$jobs" || rc=$?
  if [ $rc -ne 0 ]; then
    # A test program that Wine failed to start (seen once in about forty
    # runs, on a loaded machine: failed in 0.01 s) leaves no log; it is run
    # once more. One that started and failed is a failure.
    local failed unstarted=0 total=0
    failed=$(cut -d: -f2 build/windows/Testing/Temporary/LastTestsFailed.log 2>/dev/null || true)
    for t in $failed; do
      total=$((total + 1))
      [ -s "$(ls build/windows/tests/*/"$t".log 2>/dev/null | head -n1)" ] || unstarted=$((unstarted + 1))
    done
    if [ $total -gt 0 ] && [ $unstarted -eq $total ]; then
      echo "windows.sh: Wine did not start $(echo $failed): running them once more"
      rc=0
      ctest --preset windows --rerun-failed || rc=$?
    fi
  fi
  if [ $rc -ne 0 ]; then
    for log in build/windows/tests/*/*.log; do
      grep -q '^FAIL' "$log" 2>/dev/null && { echo "--- $log"; grep -v '^PASS' "$log"; }
    done
  fi
  # The programs end to end, against the Linux ones.
  if [ $rc -eq 0 ]; then
    WINE=$wine WIN_BUILD=build/windows LINUX_CTL=$linux_ctl SIM_PTY=$sim_dir/module \
      NULL_MODEM=$sim_dir/null-modem WIN_ZIP=$(ls "$package_dir"/*-windows-x64.zip) \
      tests/windows/programs.sh || rc=$?
  fi
  # kd7263ctl.exe with a shared PostgreSQL, in a throw-away cluster of its own.
  if [ $rc -eq 0 ]; then
    WINE=$wine WIN_BUILD=build/windows LINUX_CTL=$linux_ctl LINUX_SIM=build/dev/tools/kd7263-sim/kd7263-sim \
      tests/support/pg-virtualenv.sh tests/windows/records-postgresql.sh || rc=$?
  fi
  [ $rc -ne 0 ] || test_installer || rc=1
  sim_down
  wine_down
  x_down
  return $rc
}

case $step in
  deps) deps ;;
  libs) libs ;;
  build) build ;;
  package) package ;;
  test) run_tests ;;
  all) deps; libs; build; run_tests ;; # the test leg packages first
  *) echo "usage: scripts/windows.sh [all|deps|libs|build|package|test]" >&2; exit 2 ;;
esac
