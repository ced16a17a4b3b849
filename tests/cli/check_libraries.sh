#!/usr/bin/env bash
# What kd7263ctl loads at start, as the dynamic loader resolves it: no Qt Gui
# and nothing that comes with it (fonts, X11, OpenGL, D-Bus), which only the
# certificate writer needs and loads when asked. The same check must find
# them in the writer, or it proves nothing.
#   check_libraries.sh PROGRAM CERTIFICATE_WRITER
set -euo pipefail
program=$1 writer=$2
unwanted='^(libQt6(Gui|Widgets|DBus|OpenGL)|libfontconfig|libfreetype|libharfbuzz|libX11|libxcb|libEGL|libGLX)\.so'

libraries() {
  local out
  out=$(ldd "$1") || { echo "FAIL: ldd $1" >&2; exit 1; }
  awk '{ print $1 }' <<<"$out"
}

failures=0
found=$(libraries "$program" | grep -E "$unwanted" || true)
if [ -n "$found" ]; then
  echo "FAIL: $program loads what only certificates need:" $found >&2
  failures=$((failures + 1))
fi
libraries "$program" | grep -q '^libQt6Core\.so' || { echo "FAIL: no Qt Core listed for $program" >&2; failures=$((failures + 1)); }
libraries "$writer" | grep -Eq "$unwanted" || { echo "FAIL: the check finds no Qt Gui in $writer" >&2; failures=$((failures + 1)); }

[ "$failures" -eq 0 ] || exit 1
echo "$(libraries "$program" | grep -c .) libraries, none of Qt Gui's"
