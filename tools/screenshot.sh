#!/bin/sh
# Makes the README's picture of the main window: runs the real program under a
# virtual X server with the module simulator as its only serial port (COM1),
# opens the port, reads a few values by clicking the real buttons, and saves
# the window as PNG. With --live, the picture of the live view instead: the
# program started with --live samples a drifting module with a broken sensor
# on channel 3 for a minute and a half.
#
#   tools/screenshot.sh [--live] [PROGRAM [OUTPUT [LANGUAGE]]]
#
# LANGUAGE is zh (the default) or en.
# PROGRAM defaults to build/release/app/kd7263-tool (scripts/run.sh builds it), OUTPUT to docs/screenshot.png
# (docs/live.png with --live); the simulator is taken from the same build (KD7263_SIM overrides it).
# Needs Xvfb, xdotool and ImageMagick's import.
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
live=
if [ "${1:-}" = --live ]; then
    live=1
    shift
fi
program=${1:-$root/build/release/app/kd7263-tool}
picture=screenshot.png
[ -z "$live" ] || picture=live.png
output=${2:-$root/docs/$picture}
language=${3:-zh}
sim=${KD7263_SIM:-$(dirname "$program")/../tools/kd7263-sim/kd7263-sim}
[ -x "$program" ] || { echo "screenshot: no program at $program (build it first)" >&2; exit 1; }
[ -x "$sim" ] || { echo "screenshot: no simulator at $sim (build kd7263-sim)" >&2; exit 1; }

work=$(mktemp -d)
pids=""
cleanup() {
    for p in $pids; do kill "$p" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT INT TERM

# One serial port: the simulated module, station 1 at 9600 8N1.
if [ -n "$live" ]; then
    "$sim" --link "$work/com1" --id 4660 --drift-ms 300 --broken 3 >"$work/sim.log" &
else
    "$sim" --link "$work/com1" --fixed --id 4660 >"$work/sim.log" &
fi
pids="$pids $!"

# A fresh X server on a free display number.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
pids="$pids $!"
tries=0
while [ ! -s "$work/display" ] || [ ! -e "$work/com1" ]; do
    tries=$((tries + 1))
    [ $tries -le 100 ] || { echo "screenshot: Xvfb or the simulator did not start" >&2; exit 1; }
    sleep 0.1
done
DISPLAY=":$(cat "$work/display")"
export DISPLAY

# Own settings (COM1 at 9600) and port map, so nothing of the user's is read
# or written.
mkdir -p "$work/config"
printf '[Config]\nComPort=0\nBaudrate=5\n' >"$work/config/kd7263-tool.ini"
if [ -n "$live" ]; then
    XDG_CONFIG_HOME="$work/config" KD7263_PORTS="$work/com1" LANG=C.UTF-8 "$program" --lang "$language" --live --station 1 \
        --interval 200 &
    pids="$pids $!"
    title='实时曲线'
    [ "$language" != en ] || title='Live view'
    window=$(timeout 20 xdotool search --sync --onlyvisible --name "$title" | head -n 1)
    [ -n "$window" ] || { echo "screenshot: the live view did not appear" >&2; exit 1; }
    sleep 90   # a minute and a half of samples
    xdotool mousemove --window "$window" 800 300   # a reading under the pointer
    sleep 1
    mkdir -p "$(dirname "$output")"
    import -window "$window" "$output"
    echo "screenshot: wrote $output"
    exit 0
fi
XDG_CONFIG_HOME="$work/config" KD7263_PORTS="$work/com1" LANG=C.UTF-8 "$program" --lang "$language" &
pids="$pids $!"

window=$(timeout 20 xdotool search --sync --onlyvisible --name 'KD7263' | head -n 1)
[ -n "$window" ] || { echo "screenshot: the window did not appear" >&2; exit 1; }
sleep 1   # let the first paint finish

# Clicks at the centres of controls, in pixels inside the window (layout in
# twips / 15 at 96 DPI). Each read waits for its reply before the next.
click() { xdotool mousemove --window "$window" "$1" "$2" click 1; sleep "${3:-0.3}"; }
click 131 106                          # 打开
click 311 105; xdotool key ctrl+a type 1   # 站地址 = 1
click 392 107; xdotool key Down Return; sleep 0.3   # 通道选择 = CH1
click 156 168 1                        # 实时温度 读取
click 610 172 1                        # 传感器类型 读取
click 156 316 1                        # 模块温度 读取
click 156 386 1                        # ID 读取
click 52 452 1                         # IO输入 读取
mkdir -p "$(dirname "$output")"
import -window "$window" "$output"
echo "screenshot: wrote $output"
