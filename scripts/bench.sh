#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs every benchmark program of the build folder in turn; each prints its own figures.
set -euo pipefail
build=${1:-build}
shopt -s nullglob
for bench in "$build"/bench_*; do
    [ -f "$bench" ] && [ -x "$bench" ] || continue  # not the build's *_autogen folders
    echo "== $(basename "$bench")"
    QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen} "$bench"
done
