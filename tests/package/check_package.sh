#!/usr/bin/env bash
# Builds the Debian package from this build tree with CPack and checks what a
# user gets from it: the file list, every program's --version run from the
# unpacked files, the desktop entry, the metainfo, the icons, the man pages,
# and lintian without errors.
#   check_package.sh BUILD_DIR PACKAGE VERSION APP_ID PROGRAM...
# CERTIFICATE_WRITER names kd7263ctl's certificate writer, relative to the
# install prefix, when kd7263ctl is among the programs.
set -euo pipefail

build=$1 package=$2 version=$3 app_id=$4
shift 4
programs=("$@")
icon_sizes=(16 22 24 32 48 64 128 256)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

cpack --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 \
  || { cat "$work/cpack.log" >&2; echo "FAIL: cpack" >&2; exit 1; }
deb=$work/out/${package}_${version}_$(dpkg --print-architecture).deb
[ -f "$deb" ] || { ls "$work/out" >&2; echo "FAIL: no $deb" >&2; exit 1; }
echo "built $(basename "$deb")"

# Control fields; Depends comes from the binaries, so the libraries they
# link must be named there.
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = "$package" ] || fail "Package is '$(field Package)'"
[ "$(field Version)" = "$version" ] || fail "Version is '$(field Version)'"
[ "$(field Section)" = electronics ] || fail "Section is '$(field Section)'"
[[ "$(field Maintainer)" =~ ^.+\ \<.+@.+\>$ ]] || fail "Maintainer is '$(field Maintainer)'"
[ -n "$(field Description)" ] || fail "no Description"
for lib in libc6 libqt6core6 libqt6widgets6 libqt6serialport6 libmodbus5; do
  [[ ",$(field Depends | tr -d ' ')," == *",$lib("* ]] || fail "Depends lacks $lib: $(field Depends)"
done
# The completions are of no use without it.
[[ ",$(field Recommends | tr -d ' ')," == *",bash-completion,"* ]] \
  || fail "Recommends lacks bash-completion: '$(field Recommends)'"
# Qt's SQL drivers are plugins, out of dpkg-shlibdeps' sight: the bench's own
# store needs SQLite's; the shared server's is recommended.
[[ ",$(field Depends | tr -d ' ')," == *",libqt6sql6-sqlite"[,\(]* ]] \
  || fail "Depends lacks libqt6sql6-sqlite: $(field Depends)"
[[ ",$(field Recommends | tr -d ' ')," == *",libqt6sql6-psql,"* ]] \
  || fail "Recommends lacks libqt6sql6-psql: '$(field Recommends)'"
[[ ",$(field Recommends | tr -d ' ')," == *",qt6-translations-l10n,"* ]] \
  || fail "Recommends lacks qt6-translations-l10n: '$(field Recommends)'"
for font in fonts-noto-cjk fonts-droid-fallback; do
  [[ ",$(field Recommends | tr -d ' ')," == *",$font,"* ]] || fail "Recommends lacks $font: '$(field Recommends)'"
done
field Description | grep -q 'Chinese and English' || fail "Description: '$(field Description)'"

# The file list: exactly what is expected (bash completions of the programs
# allowed), everything owned by root.
expected=(
  "usr/share/applications/$app_id.desktop"
  "usr/share/applications/$app_id.live.desktop"
  "usr/share/metainfo/$app_id.metainfo.xml"
  "usr/share/doc/$package/copyright"
  "usr/share/doc/$package/changelog.gz"
)
for p in "${programs[@]}"; do
  expected+=("usr/bin/$p" "usr/share/man/man1/$p.1.gz")
done
for s in "${icon_sizes[@]}"; do
  expected+=("usr/share/icons/hicolor/${s}x$s/apps/$package.png")
done
[ -n "${CERTIFICATE_WRITER:-}" ] && expected+=("usr/$CERTIFICATE_WRITER")
dpkg-deb -c "$deb" >"$work/list"
while read -r line; do fail "not owned by root: $line"; done < <(awk '$2 != "root/root"' "$work/list")
awk '$1 !~ /^d/ { sub(/^\.\//, "", $6); print $6 }' "$work/list" | sort >"$work/files"
printf '%s\n' "${expected[@]}" | sort >"$work/expected"
for f in $(comm -23 "$work/expected" "$work/files"); do fail "missing from the package: $f"; done
for f in $(comm -13 "$work/expected" "$work/files"); do
  name=${f#usr/share/bash-completion/completions/}
  [ "$name" != "$f" ] && printf '%s\n' "${programs[@]}" | grep -qx "$name" && continue
  fail "unexpected in the package: $f"
done

root=$work/root
dpkg -x "$deb" "$root"

# Each program from the unpacked files, with no display and no library path
# (the binaries link the system's Qt): "NAME VERSION".
for p in "${programs[@]}"; do
  out=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM -u LD_LIBRARY_PATH \
        "$root/usr/bin/$p" --version 2>&1) || fail "$p --version exits non-zero: $out"
  [ "$out" = "$p $version" ] || fail "$p --version prints '$out'"
done

# kd7263ctl from the unpacked files finds its certificate writer: with it
# loaded, `records show --pdf` goes on to the store (here none).
if [ -n "${CERTIFICATE_WRITER:-}" ]; then
  out=$(env -u DISPLAY -u QT_QPA_PLATFORM -u LD_LIBRARY_PATH HOME="$work" \
        "$root/usr/bin/kd7263ctl" records --records "$work/none.sqlite" show 12345678 --pdf "$work/c.pdf" 2>&1) \
    && fail "kd7263ctl records show without a store exits 0"
  grep -q "no record store $work/none.sqlite" <<<"$out" || fail "kd7263ctl records show --pdf: $out"
fi

# Desktop entry: valid, named as the window is, starting a packaged program
# with a packaged icon.
desktop=$root/usr/share/applications/$app_id.desktop
if [ -f "$desktop" ]; then
  desktop-file-validate "$desktop" || fail "desktop-file-validate"
  key() { sed -n "s/^$1=//p" "$desktop"; }
  [ "$(key 'Name')" = "KD7263 Setup Tool" ] || fail "Name is '$(key Name)'"
  [ "$(key 'Name\[zh_CN\]')" = "KD7263 调试软件" ] || fail "Name[zh_CN] is '$(key 'Name\[zh_CN\]')'"
  exec_prog=$(key Exec | cut -d' ' -f1)
  [ -x "$root/usr/bin/$exec_prog" ] || fail "Exec '$(key Exec)' is not a packaged program"
  icon=$(key Icon)
  [ -f "$root/usr/share/icons/hicolor/48x48/apps/$icon.png" ] || fail "Icon '$icon' is not packaged"
fi

# The monitoring station's entry: valid, the live view with an hourly log in
# a folder of the user's that the program makes.
live_desktop=$root/usr/share/applications/$app_id.live.desktop
if [ -f "$live_desktop" ]; then
  desktop-file-validate "$live_desktop" || fail "desktop-file-validate (live)"
  live_exec=$(sed -n 's/^Exec=//p' "$live_desktop")
  [ "$live_exec" = 'kd7263-tool --live --log-hourly --log "~/kd7263/station.csv"' ] \
    || fail "the live entry's Exec is '$live_exec'"
  [ "$(sed -n 's/^Name=//p' "$live_desktop")" = "KD7263 Monitoring Station" ] || fail "the live entry's Name"
fi

metainfo=$root/usr/share/metainfo/$app_id.metainfo.xml
if [ -f "$metainfo" ]; then
  appstreamcli validate --no-net --explain "$metainfo" || fail "appstreamcli validate"
  grep -q "<release version=\"$version\"" "$metainfo" || fail "metainfo has no release $version"
  grep -q "<launchable type=\"desktop-id\">$app_id.desktop</launchable>" "$metainfo" \
    || fail "metainfo does not launch $app_id.desktop"
fi

# Icons: PNG files of the size their folder names.
for s in "${icon_sizes[@]}"; do
  png=$root/usr/share/icons/hicolor/${s}x$s/apps/$package.png
  [ -f "$png" ] || continue
  file -b "$png" | grep -q "^PNG image data, $s x $s," || fail "$png: $(file -b "$png")"
done

# Man pages render and carry the program's name, version and options.
for p in "${programs[@]}"; do
  page=$root/usr/share/man/man1/$p.1.gz
  [ -f "$page" ] || continue
  text=$(MANWIDTH=100 man -l "$page" 2>&1) || fail "man $p: $text"
  grep -Eq "^ +$p - .+" <<<"$text" || fail "man $p: no NAME line"
  grep -q "$p $version" <<<"$text" || fail "man $p: no version $version"
  grep -q -- '--help' <<<"$text" || fail "man $p: no options"
done
# kd7263ctl's page: the parameters with their ranges, and examples.
page=$root/usr/share/man/man1/kd7263ctl.1.gz
if [ -f "$page" ]; then
  text=$(MANWIDTH=100 man -l "$page" 2>&1)
  grep -q 'Parameters (PARAM of read and write):' <<<"$text" || fail "man kd7263ctl: no parameters"
  grep -Eq '^ +offset +read/write, per channel, .*\[-3276\.8 to 3276\.7\]' <<<"$text" \
    || fail "man kd7263ctl: no range of offset"
  grep -q '^EXAMPLES$' <<<"$text" || fail "man kd7263ctl: no EXAMPLES"
fi

# Warnings and notes are listed; only errors fail. What is left and why is
# written beside the packaging code (cmake/Packaging.cmake).
if ! lintian --fail-on error --display-info "$deb" >"$work/lintian" 2>&1; then
  fail "lintian reports errors"
fi
grep -v 'running with root privileges' "$work/lintian" || true
# A module loaded by its path needs no ldconfig in the package's scripts.
grep -q 'maintscript-calls-ldconfig' "$work/lintian" && fail "lintian: maintscript-calls-ldconfig"
dpkg-deb --ctrl-tarfile "$deb" | tar -t | grep -qE '(postinst|postrm)$' && fail "the package has maintainer scripts"

[ "$failures" -eq 0 ] || { echo "$failures check(s) failed" >&2; exit 1; }
echo "package checks passed"
