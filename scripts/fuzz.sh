#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the fuzzers with clang and the sanitizers and runs each for a fixed time on a copy
# of its seed corpus (so the repository stays clean), as many at once as there are cores:
# every reader of input from outside (the session file, the SFTP packets, the FTP listings
# and replies, the server field, sites.toml, the exclude patterns, the trusted-servers file,
# the fingerprint given to --trust, the replies read by our own FTP control connection, the command line's values, libssh's word on a failed
# negotiation, the start of a file that may be a key, and the notes of begun uploads beside
# the record). Exits non-zero on any
# finding: a crash, a sanitizer report, a leak, a time-out or a broken property. Inputs that
# break one are kept in BUILD_DIR as NAME-crash-*, NAME-leak-*, NAME-timeout-*.
# FUZZ_SECONDS=N runs every fuzzer for N seconds instead (a longer search by hand);
# FUZZ_JOBS=N runs N at once.
set -euo pipefail
build=${1:-build-fuzz}
root=$(cd "$(dirname "$0")/.." && pwd)

# Each fuzzer, its seconds, and the most bytes of one input: 480 seconds in all, which two
# cores run in about three and a half minutes (`taskset -c 0,1 make fuzz` took 4 min 17 s
# from a clean build-fuzz, the build included). The session file and the SFTP packets have
# the most paths.
fuzzers=(
    "session_file 90 4096"
    "sftp_packets 60 300000"
    "ftp_listing 45 4096"
    "ftp_replies 30 4096"
    "site_settings 40 4096"
    "exclude_patterns 40 4096"
    "server_field 25 4096"
    "trust_store 30 4096"
    "command_line 40 4096"
    "trust_fingerprint 15 4096"
    "ssh_refusals 15 4096"
    "ftp_reply_reader 30 4096"
    "begun_notes 20 4096"
)

targets=()
for f in "${fuzzers[@]}"; do
    targets+=("fuzz_${f%% *}")
done
CC=clang-14 CXX=clang++-14 cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DQUARVEL_FUZZ=ON -DQUARVEL_GUI=OFF -DQUARVEL_SANITIZE=ON -DQUARVEL_WERROR=ON
cmake --build "$build" --target "${targets[@]}"

# Files the fuzzers write (the settings and trust files they read back) go to memory where
# there is room for them.
work=$(mktemp -d -p /dev/shm 2>/dev/null || mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/tmp"
artifacts=$(cd "$build" && pwd)
jobs=${FUZZ_JOBS:-$(nproc)}

run() {
    local name=$1 seconds=$2 maxlen=$3
    local corpus="$work/corpus-$name" seeds="$root/tests/fuzz/corpus-${name//_/-}"
    [ "$name" = session_file ] && seeds="$root/tests/fuzz/corpus"
    [ "$name" = sftp_packets ] && seeds="$root/tests/fuzz/corpus-sftp"
    cp -r "$seeds" "$corpus"
    if TMPDIR="$work/tmp" "$build/fuzz_$name" -max_total_time="${FUZZ_SECONDS:-$seconds}" \
        -timeout=10 -max_len="$maxlen" -artifact_prefix="$artifacts/$name-" \
        -print_final_stats=1 "$corpus" >"$work/$name.log" 2>&1; then
        echo "fuzz_$name: $(grep -m1 -o 'stat::number_of_executed_units: [0-9]*' "$work/$name.log" |
            grep -o '[0-9]*$') inputs, no finding"
    else
        echo "fuzz_$name: FAILED"
        tail -n 40 "$work/$name.log"
        touch "$work/failed"
    fi
}

for f in "${fuzzers[@]}"; do
    while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do
        wait -n || true
    done
    # shellcheck disable=SC2086
    run $f &
done
wait
if [ -e "$work/failed" ]; then
    echo "fuzz: findings above; the inputs are in $artifacts"
    exit 1
fi
