#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Several connections over a link with 50 ms of round trip, with the shared wan tool
# (vsftpd behind a delayed link between two network namespaces): 200 files of 4 KiB with
# 1 and 8 connections beside lftp `mirror -R -P 8`, and one 64 MiB file beside curl, in
# turns, several rounds, medians side by side.
#
#   sudo bench/wan-parallel.sh [BUILD]      (root: the tool makes namespaces)
#
# Knobs: ROUNDS (3), WAN (path of wan.sh), WAN_DIR (the tool's working folder), DELAY_MS.
set -euo pipefail

WAN_DIR=${WAN_DIR:-/tmp/wan-parallel}
source "$(dirname "$0")/wan-common.sh"

data=$WAN_DIR/data
work=$WAN_DIR/parallel
rm -rf "$work"
mkdir -p "$work/config" "$work/state"

session() { # session NAME FILES... : a session publishing FILES into up/NAME
    {
        printf '%s\r\n' "$server:$port" "$user" "PASSWORD NOT SAVED" "" "up/$1" "" "FALSE" \
            WEB_FILE_HEADER PUBLISH_LIST_HEADER
        shift
        printf '%s\r\n' "$@"
    } >"$work/$tag.wu"
}
quarvel() { # quarvel CONNECTIONS FILES... : seconds of one publish into a fresh folder
    local connections=$1
    shift
    tag=q$connections-$$-$RANDOM$RANDOM
    mkdir -p "$upload_root/$tag" && chown "$user" "$upload_root/$tag"
    session "$tag" "$@"
    local t0 t1
    t0=$(now)
    ip netns exec qvcli env XDG_CONFIG_HOME="$work/config" XDG_STATE_HOME="$work/state" \
        "$bin" --publish "$work/$tag.wu" --password-stdin --quiet --all \
        --connections "$connections" <"$password_file" >/dev/null || true
    t1=$(now)
    minus "$t1" "$t0"
}
reference() { # reference wan.sh-ARGS... : seconds of one of the tool's own runs
    local t0 t1
    t0=$(now)
    "$wan" "$@" >/dev/null 2>&1 || true
    t1=$(now)
    minus "$t1" "$t0"
}

small=("$data"/n200/*)
big=("$data"/big/big.bin)
[[ ${#small[@]} == 200 && -s ${big[0]} ]] || { echo "the tool's test files are missing" >&2; exit 2; }
declare -a q1 q8 l8 qb cb
for r in $(seq 1 "$rounds"); do
    q8+=("$(quarvel 8 "${small[@]}")")
    l8+=("$(reference run-lftp 200 8)")
    q1+=("$(quarvel 1 "${small[@]}")")
    qb+=("$(quarvel 1 "${big[@]}")")
    cb+=("$(reference run-curl big passive)")
    echo "  round $r done" >&2
done
printf '\nover the link (rtt %s ms), vsftpd, medians of %s rounds\n' "$rtt" "$rounds"
printf '%-34s %12s %12s\n' job quarvel31 reference
printf '%-34s %10.2f s %10.2f s  (lftp mirror -R -P 8)\n' "200 x 4 KiB, 8 connections" \
    "$(median "${q8[@]}")" "$(median "${l8[@]}")"
printf '%-34s %10.2f s\n' "200 x 4 KiB, 1 connection" "$(median "${q1[@]}")"
printf '%-34s %10.2f s %10.2f s  (curl)\n' "1 x 64 MiB, 1 connection" "$(median "${qb[@]}")" \
    "$(median "${cb[@]}")"
printf 'goals: 200 x 4 KiB with 8 connections at most 7 s; 64 MiB no slower than curl\n'
