#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Republishing a site over a link with 50 ms of round trip, with the shared wan tool
# (vsftpd behind a delayed link between two network namespaces): 1,000 files of 4 KiB in
# 20 folders, 10 of them changed, on CONNECTIONS connections (1 unless set). quarvel31
# --changed-only beside lftp `mirror -R --only-newer` (-P CONNECTIONS), in turns, several
# rounds, medians side by side.
#
#   sudo bench/wan-republish.sh [BUILD]      (root: the tool makes namespaces)
#
# Knobs: ROUNDS (3), CONNECTIONS (1), WAN (path of wan.sh), WAN_DIR (the tool's working
# folder), DELAY_MS.
# The tool is brought up and down here unless it is up already. Each side's first publish
# of the whole site is made from inside the server's namespace, where the link's delay does
# not apply: 1,000 files at five round trips each would take four minutes per tool.
set -euo pipefail

WAN_DIR=${WAN_DIR:-/tmp/wan-republish}
source "$(dirname "$0")/wan-common.sh"
connections=${CONNECTIONS:-1}


work=$WAN_DIR/republish
rm -rf "$work"
mkdir -p "$work/site" "$work/config" "$work/state"
site=$work/site
echo "making 1,000 files of 4 KiB in 20 folders..." >&2
for d in $(seq -w 0 19); do
    mkdir -p "$site/folder$d"
    for f in $(seq -w 0 49); do
        head -c 4096 /dev/urandom >"$site/folder$d/page$f.htm"
    done
done

# The session: the server, its user, the password from standard input, into up/quarvel.
session=$work/site.wu
{
    printf '%s\r\n' "$server:$port" "$user" "PASSWORD NOT SAVED" "" "up/quarvel" "" "FALSE" \
        WEB_FILE_HEADER PUBLISH_LIST_HEADER
    find "$site" -type f | sort | while read -r f; do printf '%s\r\n' "$f"; done
} >"$session"

quarvel() { # quarvel NAMESPACE : one changed-only publish of the site
    ip netns exec "$1" env XDG_CONFIG_HOME="$work/config" XDG_STATE_HOME="$work/state" \
        "$bin" --publish "$session" --password-stdin --quiet --site-folder "$site" \
        --changed-only --connections "$connections" <"$password_file"
}
lftp_mirror() { # lftp_mirror NAMESPACE [OPTIONS]
    local ns=$1
    shift
    ip netns exec "$ns" lftp -c "set ftp:passive-mode true; set ftp:ssl-allow false;
        set net:max-retries 1; set cmd:fail-exit true;
        open -u $user,$(cat "$password_file") ftp://$server:$port;
        mirror -R $* $site up/lftp" </dev/null >/dev/null
}
commands() { # commands FROM VERB : how often the server's log shows VERB after byte FROM
    sleep 0.3
    tail -c +$(($1 + 1)) "$server_log" | grep -c "FTP command: Client \"[^\"]*\", \"$2[ \"]" || true
}
same_tree() { diff -r "$site" "$upload_root/$1" >/dev/null && echo ok || echo MISMATCH; }

echo "first publish of the whole site, from inside the server's namespace..." >&2
t0=$(now)
quarvel qvsrv
t1=$(now)
lftp_mirror qvsrv
t2=$(now)
printf 'seeded: quarvel31 %.1f s, lftp %.1f s; trees: quarvel31 %s, lftp %s\n' \
    "$(minus "$t1" "$t0")" "$(minus "$t2" "$t1")" "$(same_tree quarvel)" "$(same_tree lftp)"

# Times on the server are whole seconds: a file changed within the second of its upload
# would look unchanged to lftp.
sleep 2

declare -a qt lt
printf '\nrepublish over the link (rtt %s ms), 1,000 files of 4 KiB in 20 folders, 10 changed, %s connection(s)\n' \
    "$rtt" "$connections"
printf '%-7s %12s %6s %6s %6s %12s %6s %6s %6s %6s\n' round quarvel31 STOR MKD tree lftp STOR LIST MDTM tree
for r in $(seq 1 "$rounds"); do
    # Ten files in ten folders get new content (and a new time).
    for k in $(seq 0 9); do
        head -c 4096 /dev/urandom >"$site/folder$(printf %02d $((k * 2)))/page$(printf %02d $((r * 3 + k)))".htm
    done
    sleep 1  # as above
    for tool in $( ((r % 2)) && echo "quarvel lftp" || echo "lftp quarvel"); do
        off=$(stat -c %s "$server_log")
        t0=$(now)
        if [[ $tool == quarvel ]]; then
            quarvel qvcli
        else
            lftp_mirror qvcli --only-newer -P "$connections"
        fi
        t1=$(now)
        secs=$(minus "$t1" "$t0")
        stor=$(commands "$off" STOR)
        mkd=$(commands "$off" MKD)
        if [[ $tool == quarvel ]]; then
            qt+=("$secs") q_stor=$stor q_mkd=$mkd q_tree=$(same_tree quarvel)
        else
            lt+=("$secs") l_stor=$stor l_tree=$(same_tree lftp)
            l_list=$(commands "$off" LIST) l_mdtm=$(commands "$off" MDTM)
        fi
    done
    printf '%-7s %10.2f s %6s %6s %6s %10.2f s %6s %6s %6s %6s\n' "$r" "${qt[-1]}" "$q_stor" \
        "$q_mkd" "$q_tree" "${lt[-1]}" "$l_stor" "$l_list" "$l_mdtm" "$l_tree"
done
# A dry run of the same site: the server's listings read over the link, nothing sent.
declare -a dt
for r in $(seq 1 "$rounds"); do
    t0=$(now)
    ip netns exec qvcli env XDG_CONFIG_HOME="$work/config" XDG_STATE_HOME="$work/state" \
        "$bin" --publish "$session" --password-stdin --quiet --site-folder "$site" \
        --changed-only --dry-run --connections "$connections" <"$password_file" >/dev/null
    t1=$(now)
    dt+=("$(minus "$t1" "$t0")")
done
printf 'dry run (server listings read, nothing sent): median %.2f s of %s\n' \
    "$(median "${dt[@]}")" "$rounds"
qm=$(median "${qt[@]}")
lm=$(median "${lt[@]}")
printf '%-7s %10.2f s %31.2f s\n' median "$qm" "$lm"
goal=$( ((connections > 1)) && echo 1.5 || echo 3.5)
printf 'goal: quarvel31 at most %s s (%s)\n' "$goal" \
    "$(awk -v m="$qm" -v g="$goal" 'BEGIN { print m <= g ? "met" : "NOT met" }')"
