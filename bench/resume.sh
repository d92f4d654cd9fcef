#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# A large upload cut off at 90 % and resumed, on loopback against pyftpdlib: the batch mode
# with temporary names is stopped (SIGINT) or killed (SIGKILL) once the server holds 90 %
# of the file, then run again; beside it the same file sent whole, and curl resuming the
# same partial copy (`curl -C - -T`). Prints the bytes each sent (from the server's log) and
# the time each took, and checks every copy byte for byte. No root needed.
#
#   bench/resume.sh [BUILD]
#
# Knobs: SIZE_MIB (1024), RATE (the cut-off run's --limit-rate, 256M).
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$here/build}" && pwd)
bin=$build/quarvel31
size_mib=${SIZE_MIB:-1024}
rate=${RATE:-256M}
[[ -x $bin ]] || { echo "no $bin: build first" >&2; exit 2; }

work=$(mktemp -d /tmp/quarvel-resume-XXXXXX)
server_pid=
cleanup() {
    [[ -n $server_pid ]] && kill "$server_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/root" "$work/local" "$work/home"
big=$work/local/big.bin
head -c $((size_mib << 20)) /dev/urandom >"$big"
size=$(stat -c %s "$big")

/usr/bin/python3 "$here/tests/fixtures/limited_ftp_server.py" "$work/root" tester secret \
    >"$work/server.log" 2>&1 &
server_pid=$!
for _ in $(seq 100); do
    grep -q '^listening on' "$work/server.log" && break
    sleep 0.1
done
address=$(sed -n 's/^listening on \(.*\)$/\1/p' "$work/server.log")
[[ -n $address ]] || { echo "pyftpdlib did not start" >&2; exit 2; }

now() { date +%s.%N; }
minus() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a - b }'; }
session() { # the session file for folder $1
    printf '%s\r\n' "$address" tester secret /local "$1" "" FALSE WEB_FILE_HEADER \
        PUBLISH_LIST_HEADER "$big" >"$work/$1.wu"
    echo "$work/$1.wu"
}
quarvel() { # publishes session $1 with the options after it
    local file=$1
    shift
    XDG_CONFIG_HOME="$work/home/config" XDG_STATE_HOME="$work/home/state" \
        "$bin" --publish "$file" --temporary-names --quiet "$@" </dev/null >/dev/null 2>&1
}
# Bytes of the last transfer with command $1 into folder $2 in the server's log.
logged() {
    local line
    for _ in $(seq 50); do
        line=$(grep "] $1 .*/$2/" "$work/server.log" | tail -1 || true)
        [[ -n $line ]] && break
        sleep 0.1
    done
    sed -n 's/.* bytes=\([0-9]*\) .*/\1/p' <<<"$line"
}
partial() { # size of our temporary file in folder $1, 0 when none
    local f
    f=$(find "$work/root/$1" -maxdepth 1 -name '.big.bin.quarvel-*.tmp' 2>/dev/null | head -1)
    [[ -n $f ]] && stat -c %s "$f" || echo 0
}
check() { cmp -s "$big" "$work/root/$1/big.bin" && echo ok || echo DIFFERS; }

# Sent whole.
mkdir -p "$work/root/whole"
t0=$(now)
quarvel "$(session whole)" || true
whole_time=$(minus "$(now)" "$t0")
whole_bytes=$(logged STOR whole)
whole_check=$(check whole)

declare -A cut_at resumed_bytes resumed_time resumed_check
for signal in INT KILL; do
    folder=cut$signal
    mkdir -p "$work/root/$folder"
    file=$(session "$folder")
    # Its own process, so that the signal reaches the program itself.
    (exec env XDG_CONFIG_HOME="$work/home/config" XDG_STATE_HOME="$work/home/state" \
        "$bin" --publish "$file" --temporary-names --quiet --limit-rate "$rate" \
        </dev/null >/dev/null 2>&1) &
    pid=$!
    while (($(partial "$folder") < size * 9 / 10)); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.02
    done
    kill -s "$signal" "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    sleep 0.5  # the server writes what reached it
    cut_at[$signal]=$(partial "$folder")
    if [[ $signal == INT ]]; then
        # curl goes on from a copy of the same partial file.
        mkdir -p "$work/root/curl"
        cp "$(find "$work/root/$folder" -name '.big.bin.quarvel-*.tmp' | head -1)" \
            "$work/root/curl/big.bin"
    fi
    t0=$(now)
    quarvel "$file" || true
    resumed_time[$signal]=$(minus "$(now)" "$t0")
    resumed_bytes[$signal]=$(logged APPE "$folder")
    resumed_check[$signal]=$(check "$folder")
done

t0=$(now)
curl -s -C - -T "$big" "ftp://tester:secret@$address/curl/big.bin" || true
curl_time=$(minus "$(now)" "$t0")
curl_bytes=$(logged APPE curl)
curl_check=$(check curl)

percent() { awk -v a="${1:-0}" -v b="$size" 'BEGIN { printf "%.1f %%", 100 * a / b }'; }
printf '\nOne file of %d MiB on loopback to pyftpdlib, cut off at 90 %% and sent again\n' "$size_mib"
printf '%-28s %14s %9s %9s %8s\n' "" "bytes sent" "of file" "seconds" "copy"
printf '%-28s %14s %9s %9s %8s\n' "quarvel31, whole" "$whole_bytes" "$(percent "$whole_bytes")" \
    "$whole_time" "$whole_check"
for signal in INT KILL; do
    printf '%-28s %14s %9s %9s %8s\n' "quarvel31 after SIG$signal" "${resumed_bytes[$signal]:-0}" \
        "$(percent "${resumed_bytes[$signal]:-0}")" "${resumed_time[$signal]}" \
        "${resumed_check[$signal]}"
    printf '%-28s %14s %9s\n' "  (server held at the cut)" "${cut_at[$signal]}" \
        "$(percent "${cut_at[$signal]}")"
done
printf '%-28s %14s %9s %9s %8s\n' "curl -C - (after SIGINT)" "${curl_bytes:-0}" \
    "$(percent "${curl_bytes:-0}")" "$curl_time" "$curl_check"
echo "goal: a resumed run sends about 10 % of the file"
