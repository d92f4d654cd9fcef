#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the session file reader's fuzzer with clang and the sanitizers, and runs it for a
# fixed 120 s on a copy of the seed corpus (so the repository stays clean). Exits non-zero
# on any finding: a crash, a sanitizer report, a leak, a time-out or a broken round trip.
# Inputs that break it are kept in BUILD_DIR as crash-*, leak-*, timeout-*.
set -euo pipefail
build=${1:-build-fuzz}
root=$(cd "$(dirname "$0")/.." && pwd)

CC=clang-14 CXX=clang++-14 cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DQUARVEL_FUZZ=ON -DQUARVEL_GUI=OFF -DQUARVEL_SANITIZE=ON -DQUARVEL_WERROR=ON
cmake --build "$build" --target fuzz_session_file

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -r "$root/tests/fuzz/corpus" "$work/corpus"
mkdir "$work/tmp"
artifacts=$(cd "$build" && pwd)/

TMPDIR="$work/tmp" "$build/fuzz_session_file" -max_total_time=120 -timeout=10 \
    -artifact_prefix="$artifacts" -print_final_stats=1 "$work/corpus"
