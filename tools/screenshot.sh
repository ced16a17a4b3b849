#!/bin/sh
# Makes the README's picture of the main window: runs the real program under a
# virtual X server, with a pseudo-terminal as its only serial port, and saves
# the window as PNG.
#
#   tools/screenshot.sh [PROGRAM [OUTPUT]]
#
# PROGRAM defaults to build/app/kd7263-tool, OUTPUT to docs/screenshot.png.
# Needs Xvfb, socat, xdotool and ImageMagick's import.
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
program=${1:-$root/build/app/kd7263-tool}
output=${2:-$root/docs/screenshot.png}
[ -x "$program" ] || { echo "screenshot: no program at $program (build it first)" >&2; exit 1; }

work=$(mktemp -d)
pids=""
cleanup() {
    for p in $pids; do kill "$p" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT INT TERM

# One serial port: a pty pair, the program gets one end.
socat "pty,raw,echo=0,link=$work/com1" "pty,raw,echo=0,link=$work/peer" &
pids="$pids $!"

# A fresh X server on a free display number.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
pids="$pids $!"
tries=0
while [ ! -s "$work/display" ] || [ ! -e "$work/com1" ]; do
    tries=$((tries + 1))
    [ $tries -le 100 ] || { echo "screenshot: Xvfb or socat did not start" >&2; exit 1; }
    sleep 0.1
done
DISPLAY=":$(cat "$work/display")"
export DISPLAY

# Own settings and port map, so nothing of the user's is read or written.
XDG_CONFIG_HOME="$work/config" KD7263_PORTS="$work/com1" LANG=C.UTF-8 "$program" &
pids="$pids $!"

window=$(timeout 20 xdotool search --sync --onlyvisible --name 'KD7263' | head -n 1)
[ -n "$window" ] || { echo "screenshot: the window did not appear" >&2; exit 1; }
sleep 1   # let the first paint finish
mkdir -p "$(dirname "$output")"
import -window "$window" "$output"
echo "screenshot: wrote $output"
