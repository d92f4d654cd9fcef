#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The pipelined engine with 8 connections over a link with 50 ms of round trip, with the
# shared wan tool (vsftpd behind a delayed link between two network namespaces), beside
# lftp `mirror -R -P 8` on the same files in the same run:
#  - 200 files of 4 KiB in one folder;
#  - a mixed site of 300 files in 15 folders (two levels), from 1 KiB to 3 MiB.
# quarvel31 with the pipelined engine and with libcurl, and lftp, in turns, several rounds,
# medians and spread side by side. Every upload goes to a fresh folder and is compared with
# the source byte for byte.
#
#   sudo bench/wan-pipeline-parallel.sh [BUILD]      (root: the tool makes namespaces)
#
# Knobs: ROUNDS (3), CONNECTIONS (8), CASES ("small site"), TOOLS ("pipelined libcurl lftp";
# "before" is the pipelined engine of the quarvel31 that BEFORE names, to set a change beside
# what it changed), WAN (path of wan.sh), WAN_DIR
# (the tool's working folder), DELAY_MS. The tool is brought up and down here unless it is
# up already.
set -euo pipefail

WAN_DIR=${WAN_DIR:-/tmp/wan-pipeline-parallel}
source "$(dirname "$0")/wan-common.sh"
connections=${CONNECTIONS:-8}
cases=${CASES:-small site}

work=$WAN_DIR/pipeline-parallel
rm -rf "$work"
mkdir -p "$work/small" "$work/site" "$work/config" "$work/state"
for f in $(seq -w 1 200); do
    head -c 4096 /dev/urandom >"$work/small/page$f.htm"
done
# The mixed site: mostly pages and small pictures, some larger pictures, a few downloads,
# the same sizes in every run (a fixed seed).
awk 'BEGIN {
    srand(31)
    for (i = 0; i < 300; i++) {
        r = rand()
        if (r < 0.55) size = 1024 + int(rand() * 31 * 1024)              # 1-32 KiB
        else if (r < 0.85) size = 32 * 1024 + int(rand() * 224 * 1024)  # 32-256 KiB
        else if (r < 0.97) size = 256 * 1024 + int(rand() * 768 * 1024) # 256 KiB-1 MiB
        else size = 1024 * 1024 + int(rand() * 2 * 1024 * 1024)         # 1-3 MiB
        top = i % 5
        part = int(i / 5) % 3
        dir = part == 0 ? sprintf("section%d", top) : sprintf("section%d/part%d", top, part)
        printf "%s %s/file%03d.bin %d\n", dir, dir, i, size
    }
}' | while read -r dir file size; do
    mkdir -p "$work/site/$dir"
    head -c "$size" /dev/urandom >"$work/site/$file"
done
site_bytes=$(du -sb --apparent-size "$work/site" | awk '{ print $1 }')

fresh() {
    rm -rf "${upload_root:?}/$1"
    mkdir -p "$upload_root/$1"
    chown --reference="$upload_root" "$upload_root/$1"
}
quarvel() { # quarvel ENGINE SOURCE TAG
    local session=$work/$3.wu folder=() program=$bin engine=$1
    [[ $1 == before ]] && program=${BEFORE:?BEFORE names the quarvel31 to compare} engine=pipelined
    [[ $2 == site ]] && folder=(--site-folder "$work/site")
    {
        printf '%s\r\n' "$server:$port" "$user" "PASSWORD NOT SAVED" "" "up/$3" "" "FALSE" \
            WEB_FILE_HEADER PUBLISH_LIST_HEADER
        find "$work/$2" -type f | sort | while read -r f; do printf '%s\r\n' "$f"; done
    } >"$session"
    ip netns exec qvcli env HOME="$work" XDG_CONFIG_HOME="$work/config" \
        XDG_STATE_HOME="$work/state" "$program" --publish "$session" --password-stdin --quiet \
        --all --ftp-engine "$engine" --connections "$connections" "${folder[@]}" \
        <"$password_file" >/dev/null
}
lftp_mirror() { # lftp_mirror SOURCE TAG
    ip netns exec qvcli env HOME="$work" lftp -c "set ftp:passive-mode true;
        set ftp:ssl-allow false; set net:max-retries 1; set cmd:fail-exit true;
        open -u $user,$(cat "$password_file") ftp://$server:$port;
        mirror -R -P $connections --no-perms $work/$1 up/$2" </dev/null >/dev/null
}
commands() { # commands FROM VERB : how often the server's log shows VERB after byte FROM
    tail -c +$(($1 + 1)) "$server_log" | grep -c "FTP command: Client \"[^\"]*\", \"$2[ \"]" || true
}
same_tree() { diff -r "$work/$1" "$upload_root/$2" >/dev/null && echo ok || echo MISMATCH; }
spread() { printf '%s\n' "$@" | sort -n | awk 'NR == 1 { lo = $1 } { hi = $1 } END { printf "%.2f-%.2f", lo, hi }'; }

declare -A times
tools=${TOOLS:-pipelined libcurl lftp}
printf 'rtt %s ms, %s connections; the site: 300 files, %s bytes, 15 folders\n' "$rtt" \
    "$connections" "$site_bytes"
printf '%-6s %-6s %-10s %10s %6s %6s %5s %6s\n' case round tool time STOR MKD USER tree
for what in $cases; do
    order=$tools
    for r in $(seq 1 "$rounds"); do
        for tool in $order; do
            tag=$what-$tool-$r
            fresh "$tag"
            off=$(stat -c %s "$server_log")
            t0=$(now)
            if [[ $tool == lftp ]]; then
                lftp_mirror "$what" "$tag" || echo "lftp failed" >&2
            else
                quarvel "$tool" "$what" "$tag" || echo "quarvel31 ($tool) failed" >&2
            fi
            t1=$(now)
            secs=$(minus "$t1" "$t0")
            times[$what-$tool]="${times[$what-$tool]:-} $secs"
            sleep 0.3 # vsftpd's log catches up
            printf '%-6s %-6s %-10s %8.2f s %6s %6s %5s %6s\n' "$what" "$r" "$tool" "$secs" \
                "$(commands "$off" STOR)" "$(commands "$off" MKD)" "$(commands "$off" USER)" \
                "$(same_tree "$what" "$tag")"
            rm -rf "${upload_root:?}/$tag"
        done
        # The next round starts with another tool, so no tool is always first.
        order="$(echo $order | awk '{ for (i = 2; i <= NF; i++) printf "%s ", $i; print $1 }')"
    done
done

printf '\nmedians of %s rounds (spread), %s connections, rtt %s ms\n' "$rounds" "$connections" "$rtt"
line=$(printf '%-22s' case)
for tool in $tools; do
    line+=$(printf ' %19s' "$([[ $tool == lftp ]] && echo "lftp -P $connections" || echo "$tool")")
done
[[ " $tools " == *" pipelined "* && " $tools " == *" lftp "* ]] && line+=$(printf ' %10s' pip/lftp)
[[ " $tools " == *" before "* && " $tools " == *" lftp "* ]] && line+=$(printf ' %10s' before/lftp)
echo "$line"
ratio() { # ratio CASE TOOL: its median over lftp's
    # shellcheck disable=SC2086
    printf ' %10.2f' "$(awk -v a="$(median ${times[$1-$2]})" -v b="$(median ${times[$1-lftp]})" \
        'BEGIN { print a / b }')"
}
for what in $cases; do
    line=$(printf '%-22s' "$([[ $what == small ]] && echo "200 x 4 KiB" || echo "300-file mixed site")")
    for tool in $tools; do
        # shellcheck disable=SC2086
        line+=$(printf ' %7.2f s %9s' "$(median ${times[$what-$tool]})" "($(spread ${times[$what-$tool]}))")
    done
    [[ " $tools " == *" pipelined "* && " $tools " == *" lftp "* ]] && line+=$(ratio "$what" pipelined)
    [[ " $tools " == *" before "* && " $tools " == *" lftp "* ]] && line+=$(ratio "$what" before)
    echo "$line"
done
uptime
printf 'goals: 200 x 4 KiB at most 5.0 s; the mixed site at most 0.55 x lftp -P 8\n'
