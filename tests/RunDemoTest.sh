#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# `make run` without a display: the demo server starts on loopback, the batch mode publishes
# the demo session, the files arrive byte for byte, and the server is stopped afterwards.
# Usage: RunDemoTest.sh BUILD SCRATCH
set -uo pipefail
build=$1
scratch=$2
here=$(cd "$(dirname "$0")" && pwd)

if ! "$build/quarvel31" --version >/dev/null 2>&1; then
    echo "The batch mode is not in this build yet."
    exit 77
fi

rm -rf "$scratch"
mkdir -p "$scratch"
# The demo's program writes its record and settings in the test's own folders.
output=$(env -u DISPLAY -u WAYLAND_DISPLAY HOME="$scratch/home" XDG_CONFIG_HOME="$scratch/config" \
    XDG_DATA_HOME="$scratch/data" XDG_CACHE_HOME="$scratch/cache" XDG_STATE_HOME="$scratch/state" \
    bash "$here/../scripts/run-demo.sh" "$build" "$scratch" 2>&1)
status=$?
echo "$output"

failures=0
fail() {
    echo "FAILED: $*"
    failures=$((failures + 1))
}

[ "$status" -eq 0 ] || fail "run-demo.sh ended with status $status"
for f in about.html index.html logo.png style.css; do
    grep -qF "File: site/$f successfully transfered." <<<"$output" || fail "no success line for $f"
    cmp -s "$scratch/website/$f" "$scratch/server/site/$f" || fail "$f did not arrive intact"
done
[ ! -e "$scratch/server/site/draft.html" ] || fail "draft.html, an available entry, was published"
grep -qF "Connection Closed" "$scratch/publish.log" || fail "the publish log has no entry"
grep -qF "quarvel31 $scratch/demo.wu" <<<"$output" || fail "no word on how to start the window"
port=$(sed -n 's/^127\.0\.0\.1:\([0-9]*\)\r$/\1/p' "$scratch/demo.wu")
if [ -n "$port" ] && (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
    fail "the demo server still listens on port $port"
fi

if [ "$failures" -ne 0 ]; then
    exit 1
fi
rm -rf "$scratch"
echo "The demo published every file."
