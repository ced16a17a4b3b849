#!/usr/bin/env bash
# Renders each man page given as man shows it in a UTF-8 locale and fails on
# text that went through a wrong encoding on its way: UTF-8 read as Latin-1
# ("Â°" for "°"), replacement characters, or a warning from the formatter.
#   check_man_pages.sh PAGE.1.gz...
set -uo pipefail

command -v man >/dev/null || { echo "man is not installed: the pages are not rendered"; exit 77; }
export LC_ALL=C.UTF-8 MANWIDTH=100
failures=0
degrees=0
for page in "$@"; do
  if ! text=$(man -l -E UTF-8 "$page" 2>"$page.stderr"); then
    echo "FAIL: man $page: $(cat "$page.stderr")"
    failures=$((failures + 1))
    continue
  fi
  if [ -s "$page.stderr" ]; then
    echo "FAIL: man $page warns: $(cat "$page.stderr")"
    failures=$((failures + 1))
  fi
  # A lead byte of a two-byte sequence read as Latin-1 (Â, Ã) before a
  # character of the range a second byte would be; U+FFFD.
  if bad=$(grep -nP '[\x{00C2}\x{00C3}][\x{0080}-\x{00BF}]|\x{FFFD}|\x{00E2}\x{0080}' <<<"$text"); then
    echo "FAIL: $page holds mis-encoded text:"
    echo "$bad"
    failures=$((failures + 1))
  fi
  degrees=$((degrees + $(grep -c '°C' <<<"$text")))
  rm -f "$page.stderr"
done
# The check itself: the pages do carry units, and they come through whole.
if [ "$degrees" -eq 0 ]; then
  echo "FAIL: no page shows a °C: the rendering lost the text this looks for"
  failures=$((failures + 1))
fi
[ "$failures" -eq 0 ] && echo "$# man pages, no mis-encoded text ($degrees °C shown)"
exit $((failures > 0))
