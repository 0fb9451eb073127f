#!/usr/bin/env bash
# With a display, a start without a launch link (as from a desktop menu)
# explains itself in a message box captioned "QorvanClient - Launch Link" as
# well as on standard error; dismissing it ends the program with exit code
# 255, a FATAL log line and no crash report. Runs its own Xvfb.
set -euo pipefail
client="$1"

work="$(mktemp -d)"
xvfb_pid=""
client_pid=""
cleanup() {
    [ -n "$client_pid" ] && kill "$client_pid" 2>/dev/null || true
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=":$(head -n1 "$work/display")"
unset WAYLAND_DISPLAY

HOME="$work" XDG_STATE_HOME="$work/state" "$client" >"$work/out" 2>"$work/err" &
client_pid=$!

box=""
for _ in $(seq 100); do
    box="$(xwininfo -root -tree | grep '"QorvanClient - Launch Link"' || true)"
    [ -n "$box" ] && break
    sleep 0.1
done
if [ -z "$box" ]; then
    echo "FAIL: no message box appeared"
    cat "$work/err"
    exit 1
fi
# "200x187+300+137": click into the box and press its default button.
read -r width height x y < <(echo "$box" | sed -E 's/.* ([0-9]+)x([0-9]+)\+([0-9]+)\+([0-9]+) .*/\1 \2 \3 \4/')
xdotool mousemove $((x + width / 2)) $((y + height / 2)) key Return

status=0
wait "$client_pid" || status=$?
client_pid=""
if [ "$status" -ne 255 ]; then
    echo "FAIL: exit code $status, expected 255"
    exit 1
fi
if grep -q "Assertion failed" "$work/err" || ! grep -q "A link looks like" "$work/err"; then
    echo "FAIL: standard error does not explain the link"
    cat "$work/err"
    exit 1
fi
if ! grep -q "(FATAL).*Cannot start: No qorvan:// link" "$work/state/qorvan-client/Client.info.log"; then
    echo "FAIL: no FATAL line in the info log"
    exit 1
fi
if ls "$work/state/qorvan-client/"*.crash >/dev/null 2>&1; then
    echo "FAIL: a crash report was written"
    exit 1
fi
echo "launch link box test passed"
