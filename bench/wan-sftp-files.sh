#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Many small files over SFTP across a link with 50 ms of round trip (the shared wan tool,
# with OpenSSH's sshd in the server namespace): 200 files of 4 KiB on ONE connection beside
# OpenSSH's sftp client (`wan.sh run-sftp 200`, one file after the other), and 1,000 files
# of 4 KiB in 20 folders on 4 connections, in turns, several rounds, medians side by side,
# each tree compared byte for byte.
#
#   sudo bench/wan-sftp-files.sh [BUILD]      (root: the tool makes namespaces)
#
# Knobs: ROUNDS (3), WAN (path of wan.sh), WAN_DIR (the tool's working folder), DELAY_MS.
set -euo pipefail

WAN_DIR=${WAN_DIR:-/tmp/wan-sftp-files}
source "$(dirname "$0")/wan-common.sh"

"$wan" sshd >&2
ssh_dir=$WAN_DIR/run/ssh
work=$WAN_DIR/sftp-files
rm -rf "$work"
mkdir -p "$work/home/.ssh" "$work/config" "$work/state" "$work/site"
cp "$ssh_dir/known_hosts" "$work/home/.ssh/known_hosts"
small=$WAN_DIR/data/n200
[[ -d $small ]] || { echo "the tool's test files are missing" >&2; exit 2; }
for d in $(seq -w 0 19); do
    mkdir -p "$work/site/folder$d"
    for f in $(seq -w 0 49); do head -c 4096 /dev/urandom >"$work/site/folder$d/page$f.htm"; done
done

quarvel() { # quarvel SOURCE CONNECTIONS [SITE] : seconds of one publish, or "failed"
    local source=$1 connections=$2 tag=qf-$$-$RANDOM$RANDOM t0 t1 site=()
    [[ -n ${3:-} ]] && site=(--site-folder "$source")
    mkdir -p "$upload_root/$tag" && chown "$user" "$upload_root/$tag"
    {
        printf '%s\r\n' "sftp://$server:2222" "$user" "" "" "up/$tag" "" "FALSE" \
            WEB_FILE_HEADER PUBLISH_LIST_HEADER
        find "$source" -type f | sort | while read -r f; do printf '%s\r\n' "$f"; done
    } >"$work/$tag.wu"
    t0=$(now)
    ip netns exec qvcli env HOME="$work/home" SSH_AUTH_SOCK= XDG_CONFIG_HOME="$work/config" \
        XDG_STATE_HOME="$work/state" "$bin" --publish "$work/$tag.wu" --quiet --all \
        --connections "$connections" "${site[@]}" --identity "$ssh_dir/id_ed25519" \
        </dev/null >/dev/null || true
    t1=$(now)
    if diff -r "$source" "$upload_root/$tag" >/dev/null; then minus "$t1" "$t0"; else echo failed; fi
}
reference() { # seconds of OpenSSH's sftp for the 200 files, as the tool prints them
    local line
    line=$("$wan" run-sftp 200 "r$1" 2>/dev/null | grep '^sftp 200: .* s (ok)$' || true)
    if [[ -n $line ]]; then sed 's/^sftp 200: \([0-9.]*\) s.*/\1/' <<<"$line"; else echo failed; fi
}

declare -a q o m
for ((r = 1; r <= rounds; r++)); do
    if ((r % 2)); then q+=("$(quarvel "$small" 1)"); o+=("$(reference "$r")"); else
        o+=("$(reference "$r")"); q+=("$(quarvel "$small" 1)"); fi
    m+=("$(quarvel "$work/site" 4 site)")
    echo "round $r: 200 files quarvel31 ${q[-1]} s, sftp ${o[-1]} s; 1,000 files on 4: ${m[-1]} s" >&2
done
printf '\nSFTP over %s ms round trip, %d rounds\n' "$rtt" "$rounds"
printf '%-36s %10s %10s\n' "" quarvel31 sftp
printf '%-36s %8s s %8s s\n' "200 x 4 KiB, one connection" "$(median "${q[@]}")" "$(median "${o[@]}")"
printf '%-36s %8s s %10s\n' "1,000 x 4 KiB in 20 folders, 4 conn." "$(median "${m[@]}")" "-"
echo "goals: 200 files <= 3 s; 1,000 files on 4 connections <= 4 s"
