#!/bin/sh
# Makes the README's picture of the main window: runs the real program under a
# virtual X server with the module simulator as its only serial port (COM1),
# opens the port, reads a few values by clicking the real buttons, and saves
# the window as PNG. With --live, the picture of the live view instead: the
# program started with --live samples a drifting module with a broken sensor
# on channel 3 for a minute and a half. With --tools, a picture of each tool
# of the menus (scan, settings file, find, provisioning, records, about),
# each used as a user would, into the folder OUTPUT (docs/ by default).
#
#   tools/screenshot.sh [--live | --tools] [PROGRAM [OUTPUT [LANGUAGE]]]
#
# LANGUAGE is zh (the default) or en.
# PROGRAM defaults to build/release/app/kd7263-tool (scripts/run.sh builds it), OUTPUT to docs/screenshot.png
# (docs/live.png with --live); the simulator is taken from the same build (KD7263_SIM overrides it).
# Needs Xvfb, xdotool and ImageMagick's import.
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
live=
tools=
if [ "${1:-}" = --live ]; then
    live=1
    shift
elif [ "${1:-}" = --tools ]; then
    tools=1
    shift
fi
program=${1:-$root/build/release/app/kd7263-tool}
picture=screenshot.png
[ -z "$live" ] || picture=live.png
output=${2:-$root/docs/$picture}
[ -z "$tools" ] || output=${2:-$root/docs}
language=${3:-zh}
sim=${KD7263_SIM:-$(dirname "$program")/../tools/kd7263-sim/kd7263-sim}
[ -x "$program" ] || { echo "screenshot: no program at $program (build it first)" >&2; exit 1; }
[ -x "$sim" ] || { echo "screenshot: no simulator at $sim (build kd7263-sim)" >&2; exit 1; }

# SCREENSHOT_DIR names the work folder (made and removed here), so the paths
# the tools' pictures show can be neutral ones; a fresh temporary folder else.
if [ -n "${SCREENSHOT_DIR:-}" ]; then
    mkdir "$SCREENSHOT_DIR" || { echo "screenshot: $SCREENSHOT_DIR must not exist yet" >&2; exit 1; }
    work=$SCREENSHOT_DIR
else
    work=$(mktemp -d)
fi
pids=""
cleanup() {
    for p in $pids; do kill "$p" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT INT TERM

# One serial port: the simulated module, station 1 at 9600 8N1 (for the
# tools, a bus: stations 1 and 3, and two modules sharing station 5).
if [ -n "$tools" ]; then
    "$sim" --link "$work/com1" --fixed --stations 1,3,5,5 >"$work/sim.log" &
elif [ -n "$live" ]; then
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
# The records of the tools' pictures stay in the work folder.
XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" KD7263_RECORDS="$work/records.sqlite" \
    KD7263_PORTS="$work/com1" LANG=C.UTF-8 "$program" --lang "$language" &
pids="$pids $!"

window=$(timeout 20 xdotool search --sync --onlyvisible --name 'KD7263' | head -n 1)
[ -n "$window" ] || { echo "screenshot: the window did not appear" >&2; exit 1; }
sleep 1   # let the first paint finish

# The design's layout sits below the menu bar: the window is taller by it.
height=$(xdotool getwindowgeometry "$window" | sed -n 's/.*Geometry: [0-9]*x\([0-9]*\).*/\1/p')
top=$((height - 605))

# Clicks at the centres of controls, in pixels inside the window (layout in
# twips / 15 at 96 DPI, below the menu bar). Each read waits for its reply
# before the next.
click() { xdotool mousemove --window "$window" "$1" $(($2 + top)) click 1; sleep "${3:-0.3}"; }
click 131 106                          # 打开
click 311 105; xdotool key ctrl+a type 1   # 站地址 = 1
click 392 107; xdotool key Down Return; sleep 0.3   # 通道选择 = CH1
click 156 168 1                        # 实时温度 读取
click 610 172 1                        # 传感器类型 读取
click 156 316 1                        # 模块温度 读取
click 156 386 1                        # ID 读取
click 52 452 1                         # IO输入 读取
if [ -z "$tools" ]; then
    mkdir -p "$(dirname "$output")"
    import -window "$window" "$output"
    echo "screenshot: wrote $output"
    exit 0
fi

# The tools, through the menus (the Chinese window's titles and items: in
# pixels from the window's corner). Without a window manager each tool
# window opens at the screen's corner, on top.
menu() { xdotool mousemove --window "$window" "$1" 13 click 1; sleep 0.5
         xdotool mousemove --window "$window" "$(($1 + 34))" "$((37 + 22 * $2))" click 1; sleep 1; }
tool() { found=$(timeout 10 xdotool search --sync --onlyvisible --name "$1" | head -n 1)
         [ -n "$found" ] || { echo "screenshot: no window $1" >&2; exit 1; }; echo "$found"; }
at() { xdotool mousemove --window "$1" "$2" "$3" click 1; sleep "${4:-0.3}"; }
shoot() { mkdir -p "$output"; import -window "$1" "$output/$2"; echo "screenshot: wrote $output/$2"; xdotool windowunmap "$1"; }
FILE=24 TOOLS=66 HELP=109

# Scan bus: stations 1-8 of the open line.
menu $TOOLS 1; w=$(tool 扫描总线)
at "$w" 150 25; xdotool key ctrl+a type 1-8
at "$w" 483 25 4
shoot "$w" tool-scan.png

# Settings file: save the module, change an offset in the main window, load.
menu $FILE 0; d=$(tool '^保存模块设置$'); sleep 0.5; xdotool type "$work/module.json"; xdotool key Return; sleep 2
w=$(tool 模块设置文件); xdotool windowunmap "$w"
click 316 172; xdotool key ctrl+a type 1.5   # 偏移值 = 1.5 on CH1
click 252 172 1                              # 设置
menu $FILE 1; d=$(tool '^载入模块设置$'); sleep 0.5; xdotool type "$work/module.json"; xdotool key Return; sleep 2
xdotool windowmap "$w"; sleep 0.5
shoot "$w" tool-settings.png

# Find module: the port closed first, as the design's auto-find asks.
click 66 107                                 # 关闭
menu $TOOLS 0; w=$(tool 查找模块)
at "$w" 590 25 5
shoot "$w" tool-find.png

# Provisioning by a recipe, the port open again.
click 131 106
printf '{"settings": {"offset": {"1": 0.5}, "type": {"all": "PT100"}},\n "checks": {"module-temperature": {"min": 5, "max": 60}}}\n' >"$work/recipe.json"
menu $TOOLS 2; w=$(tool 生产配置)
at "$w" 340 25; xdotool key ctrl+a type "$work/recipe.json"
at "$w" 385 60; xdotool key ctrl+a type "zhang"
at "$w" 583 95 6
shoot "$w" tool-provision.png

# Records: the one just kept.
menu $TOOLS 3; w=$(tool 记录); sleep 1
shoot "$w" tool-records.png

# About.
menu $HELP 1; w=$(tool 关于)
shoot "$w" tool-about.png
