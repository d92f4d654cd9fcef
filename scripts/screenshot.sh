#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# `make screenshot`: opens the program on the demo session on a virtual X display (Xvfb),
# presses Publish and writes a PNG of its main window to docs/screenshot.png; then the same
# at 1.5 and 2 times the scale (QT_SCALE_FACTOR), as docs/screenshot-1.5x.png and
# docs/screenshot-2x.png, on the same 1280 x 800 screen.
set -euo pipefail
build=${1:-build}
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
program=$build/quarvel31
out=${SCREENSHOT:-$root/docs/screenshot.png}
if [ ! -x "$program" ]; then
    echo "No program at $program: build it first (make build)." >&2
    exit 1
fi
for tool in Xvfb xwininfo import; do
    if ! command -v "$tool" >/dev/null; then
        echo "make screenshot needs $tool (make deps installs it)." >&2
        exit 1
    fi
done

# shellcheck source=scripts/demo-session.sh
. "$here/demo-session.sh"
xvfb_pid=
app_pid=
stop_pid() {
    if [ -n "$1" ]; then
        kill "$1" 2>/dev/null || true
        wait "$1" 2>/dev/null || true
    fi
}
cleanup() {
    stop_pid "$app_pid"
    stop_pid "$xvfb_pid"
    demo_stop
    rm -f "${displayfile:-}"
    if [ -n "${demo_dir:-}" ]; then
        rm -rf "$demo_dir"
    fi
}
trap cleanup EXIT
# A folder of its own, so the paths in the picture do not name the folder it was made in.
demo_dir=$(mktemp -d "${TMPDIR:-/tmp}/quarvel-demo.XXXXXX")
demo_setup "$build" "$demo_dir"

# Xvfb picks a free display number itself and writes it to the file descriptor we name.
displayfile=$(mktemp)
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$displayfile" 2>/dev/null &
xvfb_pid=$!
for ((i = 0; i < 100; i++)); do
    [ -s "$displayfile" ] && break
    sleep 0.1
done
if [ ! -s "$displayfile" ]; then
    echo "Xvfb did not start." >&2
    exit 1
fi
DISPLAY=:$(head -n 1 "$displayfile")
export DISPLAY
unset WAYLAND_DISPLAY
export QT_QPA_PLATFORM=xcb

# One picture: the program at this scale, Publish pressed, its main window written to $2.
shoot() {
    local scale=$1 out=$2
    # A run of its own each time: the demo server's folder and the log start afresh.
    rm -f "$DEMO_DIR/publish.log"
    # What the window remembers stays out of the picture: a configuration folder of its own.
    XDG_CONFIG_HOME=$demo_dir/config-$scale QT_SCALE_FACTOR=$scale \
        "$program" "$DEMO_SESSION" >"$DEMO_DIR/program.log" 2>&1 &
    app_pid=$!

    # The main window is the program's top-level window of the largest area once it is mapped.
    main_window() {
        xwininfo -root -children 2>/dev/null | awk '/^ +0x/ { print $1 }' | while read -r id; do
            info=$(xwininfo -id "$id" 2>/dev/null) || continue
            grep -q 'Map State: IsViewable' <<<"$info" || continue
            w=$(awk '/^ +Width:/ { print $2 }' <<<"$info")
            h=$(awk '/^ +Height:/ { print $2 }' <<<"$info")
            [ "$w" -ge 200 ] && [ "$h" -ge 200 ] && echo "$((w * h)) $id"
        done | sort -n | tail -n 1 | cut -d' ' -f2
    }
    window=
    for ((i = 0; i < 150; i++)); do
        if ! kill -0 "$app_pid" 2>/dev/null; then
            echo "The program ended before its window showed:" >&2
            cat "$DEMO_DIR/program.log" >&2
            exit 1
        fi
        window=$(main_window)
        [ -n "$window" ] && break
        sleep 0.1
    done
    if [ -z "$window" ]; then
        echo "No main window appeared within 15 s." >&2
        exit 1
    fi
    # Press Publish (Alt+P, the menu bar's "&Publish"), so the picture shows a finished run: the
    # run's last step writes the log, so the log's closing line means the window shows it all.
    log=$DEMO_DIR/publish.log
    if command -v xdotool >/dev/null; then
        xdotool windowfocus --sync "$window" 2>/dev/null || true
        sleep 0.3
        xdotool key --clearmodifiers alt+p 2>/dev/null || true
        for ((i = 0; i < 100; i++)); do
            grep -q 'Connection Closed' "$log" 2>/dev/null && break
            sleep 0.1
        done
        grep -q 'Connection Closed' "$log" 2>/dev/null ||
            echo "Publish did not finish within 10 s; the picture shows the session unpublished." >&2
    else
        echo "xdotool is missing, so the picture shows the session unpublished." >&2
    fi
    # Let the last paint finish.
    sleep 1
    mkdir -p "$(dirname "$out")"
    import -window "$window" "png:$out"
    echo "Wrote $out ($(xwininfo -id "$window" | awk '/^ +Width:/ { w = $2 } /^ +Height:/ { h = $2 } END { print w " x " h }') pixels)."
    stop_pid "$app_pid"
    app_pid=
}

shoot 1 "$out"
shoot 1.5 "${out%.png}-1.5x.png"
shoot 2 "${out%.png}-2x.png"
