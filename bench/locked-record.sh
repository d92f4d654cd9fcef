#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# A first publish of many small files with temporary names over 4 connections, on loopback
# against pyftpdlib, while another program holds the record's write lock for a few seconds
# (sqlite3's BEGIN IMMEDIATE), and the same run with the record free. Prints, for each
# program given, the median over the rounds of the time until every file is on the server
# and of the time until the run ended. A record writer off the uploads' way keeps the first
# figure near the free run's.
#
#   bench/locked-record.sh [QUARVEL31 ...]     (default: build/quarvel31)
#
# Knobs: FILES (300), LOCK_S (6), ROUNDS (3).
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
programs=("$@")
[[ ${#programs[@]} -gt 0 ]] || programs=("$here/build/quarvel31")
files=${FILES:-300}
lock_s=${LOCK_S:-6}
rounds=${ROUNDS:-3}
command -v sqlite3 >/dev/null || { echo "sqlite3 is needed" >&2; exit 2; }

work=$(mktemp -d /tmp/quarvel-locked-XXXXXX)
server_pid=
cleanup() {
    [[ -n $server_pid ]] && kill "$server_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/site"
for i in $(seq 1 "$files"); do head -c 4096 /dev/urandom >"$work/site/p$i.htm"; done
port=$(/usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
mkdir -p "$work/srv"
/usr/bin/python3 -m pyftpdlib -i 127.0.0.1 -p "$port" -w -d "$work/srv" -u tester -P secret \
    >"$work/ftp.log" 2>&1 &
server_pid=$!
sleep 1

session() {  # DIRECTORY FILE...
    local directory=$1
    shift
    printf '127.0.0.1:%s\r\ntester\r\nsecret\r\n/local\r\n%s\r\n\r\nFALSE\r\nWEB_FILE_HEADER\r\nPUBLISH_LIST_HEADER\r\n' \
        "$port" "$directory"
    printf '%s\r\n' "$@"
}

# One run: seconds until every file is on the server, and until the run ended.
run_once() {  # PROGRAM LOCKED
    local program=$1 locked=$2 home=$work/home
    rm -rf "$home" "$work/srv/www"
    mkdir -p "$home/config/quarvel31" "$work/srv/www" "$work/srv/warm"
    printf '[[site]]\nserver = "127.0.0.1:%s"\nuser = "tester"\ndirectory = "www"\nconnections = 4\ntemporary_names = true\nchanged_only = true\n' \
        "$port" >"$home/config/quarvel31/sites.toml"
    chmod 600 "$home/config/quarvel31/sites.toml"
    session www "$work"/site/p*.htm >"$work/site.wu"
    session warm "$work/site/p1.htm" >"$work/warm.wu"
    local env=(HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_STATE_HOME="$home/state")
    # The record exists, as after any earlier run (here: to another directory).
    env "${env[@]}" "$program" --publish "$work/warm.wu" --quiet
    local holder=
    if [[ $locked == 1 ]]; then
        { echo 'BEGIN IMMEDIATE;'; sleep "$lock_s"; echo 'COMMIT;'; } |
            sqlite3 "$home/state/quarvel31/published.sqlite" &
        holder=$!
        sleep 0.3
    fi
    local start on_server run
    start=$(date +%s.%N)
    env "${env[@]}" "$program" --publish "$work/site.wu" --quiet &
    run=$!
    while [[ $(find "$work/srv/www" -name 'p*.htm' | wc -l) -lt $files ]]; do sleep 0.01; done
    on_server=$(date +%s.%N)
    wait "$run"
    echo "$(echo "$on_server - $start" | bc) $(echo "$(date +%s.%N) - $start" | bc)"
    [[ -z $holder ]] || wait "$holder"
}

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

printf '%-50s %-8s %16s %16s\n' program record "files on server" "run ended"
for program in "${programs[@]}"; do
    for locked in 0 1; do
        results=()
        for _ in $(seq 1 "$rounds"); do results+=("$(run_once "$program" "$locked")"); done
        first=$(printf '%s\n' "${results[@]}" | cut -d' ' -f1 | median)
        last=$(printf '%s\n' "${results[@]}" | cut -d' ' -f2 | median)
        printf '%-50s %-8s %15.2fs %15.2fs\n' "$program" "$([[ $locked == 1 ]] && echo locked || echo free)" \
            "$first" "$last"
    done
done
