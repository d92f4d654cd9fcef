#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# `make run`: opens the program on a ready demo session, so that pressing Publish sends a
# small web site to an FTP server on this machine (127.0.0.1) at once. Without a display
# the batch mode publishes the same session and prints its transcript.
# Usage: run-demo.sh BUILD [DEMO_DIR]  (the demo folder is BUILD/demo unless named)
set -euo pipefail
build=${1:-build}
demo_dir=${2:-}
here=$(cd "$(dirname "$0")" && pwd)
if [ ! -x "$build/quarvel31" ]; then
    echo "No program at $build/quarvel31: build it first (make build)." >&2
    exit 1
fi
program=$(cd "$build" && pwd)/quarvel31

# shellcheck source=scripts/demo-session.sh
. "$here/demo-session.sh"
trap demo_stop EXIT
demo_setup "$build" "$demo_dir"

echo "Demo FTP server: 127.0.0.1:$DEMO_PORT (user \"$DEMO_USER\", password \"$DEMO_PASSWORD\"),"
echo "  its files in $DEMO_SERVER"
echo "Demo session:    $DEMO_SESSION"
echo "Demo web site:   $DEMO_SITE"
echo

# A display we can reach: a Wayland socket named, or an X display that answers (a DISPLAY
# left over from an ssh login without X forwarding does not).
has_display() {
    [ -n "${WAYLAND_DISPLAY:-}" ] && return 0
    [ -n "${DISPLAY:-}" ] || return 1
    if command -v xdpyinfo >/dev/null; then
        xdpyinfo >/dev/null 2>&1
    fi
}

if has_display; then
    echo "Press Publish in the window: the four files of the Publish List go to the server's"
    echo "\"site\" folder, and the status window shows each step. Close the window to stop"
    echo "the server."
    status=0
    "$program" "$DEMO_SESSION" || status=$?
    exit "$status"
fi

echo "No display here (no WAYLAND_DISPLAY, and no X display at DISPLAY), so the batch mode"
echo "publishes the demo session instead:"
echo
echo "\$ $program --publish $DEMO_SESSION"
status=0
"$program" --publish "$DEMO_SESSION" || status=$?
echo
case $status in
0) echo "Every file was transferred. They arrived in $DEMO_SERVER/site:" ;;
1) echo "Some uploads failed (exit status 1). What arrived in $DEMO_SERVER/site:" ;;
*) echo "The session could not be published (exit status $status)." ;;
esac
if [ "$status" -le 1 ]; then
    ls -l "$DEMO_SERVER/site"
fi
echo
echo "The transcript was also appended to $DEMO_DIR/publish.log."
echo "To see the window, run \`make run\` on a desktop, or open the session there with"
echo "  $program $DEMO_SESSION"
echo "while an FTP server listens at the session's address (\`make run\` starts one)."
exit "$status"
