#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Many small files on one connection over a link with 50 ms of round trip, with the shared
# wan tool (vsftpd behind a delayed link between two network namespaces): 200 files of
# 4 KiB, sent by quarvel31 over the libcurl engine, over the pipelined engine
# (--ftp-engine pipelined), over the pipelined engine the way it goes on a server that drops
# data sent ahead of its go-ahead ("safe": QUARVEL_FTP_NO_EARLY_DATA=1, every file's data
# after the STOR's 150), and by lftp `mput`, in turns, several rounds, medians side by
# side. Every upload goes to a fresh folder and is compared with the source byte for byte.
#
#   sudo bench/wan-pipeline.sh [BUILD]      (root: the tool makes namespaces)
#
# Knobs: ROUNDS (3), FILES (200), WAN (path of wan.sh), WAN_DIR (the tool's working folder),
# DELAY_MS. The tool is brought up and down here unless it is up already.
set -euo pipefail

WAN_DIR=${WAN_DIR:-/tmp/wan-pipeline}
source "$(dirname "$0")/wan-common.sh"
files=${FILES:-200}

work=$WAN_DIR/pipeline
rm -rf "$work"
mkdir -p "$work/site" "$work/config" "$work/state"
site=$work/site
for f in $(seq -w 1 "$files"); do
    head -c 4096 /dev/urandom >"$site/page$f.htm"
done

# A fresh folder on the server, the FTP user's own.
fresh() {
    rm -rf "${upload_root:?}/$1"
    mkdir -p "$upload_root/$1"
    chown --reference="$upload_root" "$upload_root/$1"
}
quarvel() { # quarvel ENGINE TAG
    local session=$work/$2.wu early=()
    [[ $1 == safe ]] && early=(QUARVEL_FTP_NO_EARLY_DATA=1)
    {
        printf '%s\r\n' "$server:$port" "$user" "PASSWORD NOT SAVED" "" "up/$2" "" "FALSE" \
            WEB_FILE_HEADER PUBLISH_LIST_HEADER
        find "$site" -type f | sort | while read -r f; do printf '%s\r\n' "$f"; done
    } >"$session"
    ip netns exec qvcli env HOME="$work" XDG_CONFIG_HOME="$work/config" \
        XDG_STATE_HOME="$work/state" "${early[@]}" "$bin" --publish "$session" \
        --password-stdin --quiet --ftp-engine "${1/safe/pipelined}" <"$password_file" >/dev/null
}
lftp_mput() { # lftp_mput TAG
    ip netns exec qvcli env HOME="$work" lftp -c "set ftp:passive-mode true; set ftp:ssl-allow false;
        set net:max-retries 1; set cmd:fail-exit true;
        open -u $user,$(cat "$password_file") ftp://$server:$port;
        cd up/$1; mput $site/*" </dev/null >/dev/null
}
commands() { # commands FROM VERB : how often the server's log shows VERB after byte FROM
    sleep 0.3
    tail -c +$(($1 + 1)) "$server_log" | grep -c "FTP command: Client \"[^\"]*\", \"$2[ \"]" || true
}
same_tree() { diff -r "$site" "$upload_root/$1" >/dev/null && echo ok || echo MISMATCH; }

declare -A times
tools="libcurl pipelined safe lftp"
printf '%s files of 4 KiB on one connection, rtt %s ms\n' "$files" "$rtt"
printf '%-7s %-10s %10s %8s %6s %6s %6s\n' round tool time rtt/file STOR EPSV tree
for r in $(seq 1 "$rounds"); do
    for tool in $tools; do
        tag=$tool-$r
        fresh "$tag"
        off=$(stat -c %s "$server_log")
        t0=$(now)
        if [[ $tool == lftp ]]; then
            lftp_mput "$tag"
        else
            quarvel "$tool" "$tag" || echo "quarvel31 ($tool) failed" >&2
        fi
        t1=$(now)
        secs=$(minus "$t1" "$t0")
        times[$tool]="${times[$tool]:-} $secs"
        printf '%-7s %-10s %8.2f s %8.2f %6s %6s %6s\n' "$r" "$tool" "$secs" \
            "$(awk -v s="$secs" -v n="$files" -v t="$rtt" 'BEGIN { printf "%.2f", s * 1000 / n / t }')" \
            "$(commands "$off" STOR)" "$(commands "$off" EPSV)" "$(same_tree "$tag")"
    done
    # The next round starts with another tool, so no tool is always first.
    tools="$(echo $tools | awk '{ print $2, $3, $4, $1 }')"
done
spread() { printf '%s\n' "$@" | sort -n | awk 'NR == 1 { lo = $1 } { hi = $1 } END { printf "%.2f-%.2f", lo, hi }'; }
printf '\nmedians of %s rounds (lowest-highest):\n' "$rounds"
for tool in libcurl pipelined safe lftp; do
    # shellcheck disable=SC2086
    m=$(median ${times[$tool]})
    # shellcheck disable=SC2086
    printf '  %-10s %6.2f s (%s)\n' "$tool" "$m" "$(spread ${times[$tool]})"
    eval "m_$tool=$m"
done
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
printf 'pipelined / libcurl %s, pipelined / lftp %s (goal: at most 0.65 each)\n' \
    "$(ratio "$m_pipelined" "$m_libcurl")" "$(ratio "$m_pipelined" "$m_lftp")"
printf 'safe / libcurl %s, safe / lftp %s (goal: at most 0.82)\n' \
    "$(ratio "$m_safe" "$m_libcurl")" "$(ratio "$m_safe" "$m_lftp")"
