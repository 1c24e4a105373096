#!/usr/bin/env bash
# The show on the second of two monitors of a real X server (Xorg with the dummy video driver, two RandR
# monitors), with a window manager and a panel running: `vorlind --presentation --screen DUMMY1` covers
# that monitor edge to edge, over its panel, while the main window stays on the first one; unplugged, the
# show moves to the first monitor, and back when it returns. A screenshot of both monitors is left in the
# work folder. Skipped (77) where no Xorg can be started here.
# Usage: two_monitor_show.sh PROGRAM WORK-FOLDER
set -u
program=$1
work=$2
for tool in Xorg xrandr openbox tint2 xwininfo import; do
  command -v "$tool" > /dev/null || { echo "skipped: no $tool"; exit 77; }
done
[ -e /usr/lib/xorg/modules/drivers/dummy_drv.so ] || { echo "skipped: no dummy video driver"; exit 77; }
rm -rf "$work"
mkdir -p "$work/conf.d"
cat > "$work/xorg.conf" <<'CONF'
Section "Device"
  Identifier "dummy"
  Driver "dummy"
  VideoRam 256000
EndSection
Section "Monitor"
  Identifier "monitor"
  HorizSync 5.0-1000.0
  VertRefresh 5.0-200.0
EndSection
Section "Screen"
  Identifier "screen"
  Device "dummy"
  Monitor "monitor"
  DefaultDepth 24
  SubSection "Display"
    Depth 24
    Virtual 2304 768
    Modes "1024x768"
  EndSubSection
EndSection
Section "ServerFlags"
  Option "AutoAddDevices" "false"
  Option "AutoEnableDevices" "false"
  Option "DontVTSwitch" "true"
EndSection
CONF

display=
for n in $(seq 70 99); do
  if [ ! -e "/tmp/.X$n-lock" ] && [ ! -e "/tmp/.X11-unix/X$n" ]; then display=:$n; break; fi
done
[ -n "$display" ] || { echo "skipped: no free display"; exit 77; }
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2> /dev/null; done
  wait 2> /dev/null
}
trap cleanup EXIT
Xorg "$display" -noreset -nolisten tcp -config "$work/xorg.conf" -configdir "$work/conf.d" \
  -logfile "$work/Xorg.log" > "$work/Xorg.out" 2>&1 &
pids+=($!)
export DISPLAY=$display
for _ in $(seq 100); do xrandr > /dev/null 2>&1 && break; sleep 0.1; done
xrandr > /dev/null 2>&1 || { echo "skipped: Xorg does not start here"; tail -3 "$work/Xorg.out"; exit 77; }

fail() { echo "two_monitor_show: $*" >&2; exit 1; }
# The second monitor: a projector of 1280 x 720 right of the first.
xrandr --newmode projector 74.25 1280 1390 1430 1650 720 725 730 750 +hsync +vsync &&
  xrandr --addmode DUMMY1 projector && xrandr --output DUMMY1 --mode projector --right-of DUMMY0 ||
  fail "no second monitor"
[ "$(xrandr --listmonitors | head -1)" = "Monitors: 2" ] || fail "$(xrandr --listmonitors)"
openbox > "$work/openbox.log" 2>&1 &
pids+=($!)
sleep 1
tint2 > "$work/tint2.log" 2>&1 &
pids+=($!)

# The show as an operator left it: the demo movie as a mosaic, borderless.
settings="$XDG_DATA_HOME/BRK/Vorlind/Settings"
mkdir -p "$settings"
printf '[Settings]\nBorderless=1\nVideoFileSource=1\nOutputType=1\n' > "$settings/VRL.ini"
"$program" --presentation --screen DUMMY1 > "$work/vorlind.log" 2>&1 &
show=$!
pids+=($show)
placed=
for _ in $(seq 300); do
  tree=$(xwininfo -root -tree 2> /dev/null)
  # Edge to edge on the second monitor: 1280 x 720 at 1024,0 of the root.
  if grep '"Vorlind! presentation' <<< "$tree" | grep -q '1280x720+[0-9-]*+[0-9-]*  +1024+0'; then placed=1; break; fi
  sleep 0.1
done
sleep 2  # a few frames of the movie for the screenshot
import -window root "$work/two-monitors.png"
[ -n "$placed" ] || fail "the presentation does not cover the second monitor: $(grep Vorlind <<< "$tree")"
# The controls stay on the first monitor.
grep '"Vorlind!": ("vorlind"' <<< "$tree" | grep -Eq '  \+[0-9]{1,3}\+[0-9]+$' ||
  fail "the main window left the first monitor: $(grep Vorlind <<< "$tree")"
# The projector unplugged: the show goes on on the first monitor; plugged in again, it goes back.
wait_for() {  # wait_for GEOMETRY: the presentation at that place of the root
  for _ in $(seq 200); do
    tree=$(xwininfo -root -tree 2> /dev/null)
    grep '"Vorlind! presentation' <<< "$tree" | grep -q "$1" && return 0
    sleep 0.1
  done
  return 1
}
xrandr --output DUMMY1 --off || fail "cannot unplug the second monitor"
wait_for '1024x768+[0-9-]*+[0-9-]*  +0+0' ||
  fail "unplugged, the show did not move to the first monitor: $(grep Vorlind <<< "$tree")"
xrandr --output DUMMY1 --mode projector --right-of DUMMY0 || fail "cannot plug the second monitor in again"
wait_for '1280x720+[0-9-]*+[0-9-]*  +1024+0' ||
  fail "plugged in again, the show did not come back: $(grep Vorlind <<< "$tree")"
kill -TERM "$show"
wait "$show"
status=$?
[ "$status" = 0 ] || fail "ended with status $status: $(tail -5 "$work/vorlind.log")"
grep -q '^Borderless=1' "$settings/VRL.ini" || fail "the settings were not written at the end"
echo "the presentation covers the second monitor; screenshot: $work/two-monitors.png"
