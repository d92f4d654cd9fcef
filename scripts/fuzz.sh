#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the fuzzers with clang and the sanitizers and runs each for a fixed time on a copy
# of its seed corpus (so the repository stays clean): the session file reader for 120 s,
# the SFTP packet readers and the FTP reply reader for 60 s each. Exits non-zero
# on any finding: a crash, a sanitizer report, a leak, a time-out or a broken round trip.
# Inputs that break it are kept in BUILD_DIR as crash-*, leak-*, timeout-*.
set -euo pipefail
build=${1:-build-fuzz}
root=$(cd "$(dirname "$0")/.." && pwd)

CC=clang-14 CXX=clang++-14 cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DQUARVEL_FUZZ=ON -DQUARVEL_GUI=OFF -DQUARVEL_SANITIZE=ON -DQUARVEL_WERROR=ON
cmake --build "$build" --target fuzz_session_file fuzz_sftp_packets fuzz_ftp_replies

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -r "$root/tests/fuzz/corpus" "$work/corpus"
cp -r "$root/tests/fuzz/corpus-sftp" "$work/corpus-sftp"
cp -r "$root/tests/fuzz/corpus-ftp-replies" "$work/corpus-ftp-replies"
mkdir "$work/tmp"
artifacts=$(cd "$build" && pwd)/

TMPDIR="$work/tmp" "$build/fuzz_session_file" -max_total_time=120 -timeout=10 \
    -artifact_prefix="$artifacts" -print_final_stats=1 "$work/corpus"
"$build/fuzz_sftp_packets" -max_total_time=60 -timeout=10 -max_len=300000 \
    -artifact_prefix="$artifacts" -print_final_stats=1 "$work/corpus-sftp"
"$build/fuzz_ftp_replies" -max_total_time=60 -timeout=10 -max_len=300000 \
    -artifact_prefix="$artifacts" -print_final_stats=1 "$work/corpus-ftp-replies"
