#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# One large file over SFTP across a link with 50 ms of round trip (the shared wan tool, with
# OpenSSH's sshd in the server namespace): the batch mode logging in with the tool's client
# key beside OpenSSH's own sftp client (`wan.sh run-sftp big`), in turns, several rounds,
# medians side by side, each upload compared byte for byte.
#
#   sudo bench/wan-sftp.sh [BUILD]      (root: the tool makes namespaces)
#
# Knobs: ROUNDS (3), WAN (path of wan.sh), WAN_DIR (the tool's working folder), DELAY_MS.
set -euo pipefail

WAN_DIR=${WAN_DIR:-/tmp/wan-sftp}
source "$(dirname "$0")/wan-common.sh"

"$wan" sshd >&2
ssh_dir=$WAN_DIR/run/ssh
work=$WAN_DIR/sftp
rm -rf "$work"
mkdir -p "$work/home/.ssh" "$work/config" "$work/state"
cp "$ssh_dir/known_hosts" "$work/home/.ssh/known_hosts"
big=$WAN_DIR/data/big/big.bin
[[ -s $big ]] || { echo "the tool's test files are missing" >&2; exit 2; }
size=$(stat -c %s "$big")

quarvel() { # seconds of one publish of the big file into a fresh folder, or "failed"
    local tag=qs-$$-$RANDOM$RANDOM t0 t1
    mkdir -p "$upload_root/$tag" && chown "$user" "$upload_root/$tag"
    printf '%s\r\n' "sftp://$server:2222" "$user" "" "" "up/$tag" "" "FALSE" \
        WEB_FILE_HEADER PUBLISH_LIST_HEADER "$big" >"$work/$tag.wu"
    t0=$(now)
    ip netns exec qvcli env HOME="$work/home" SSH_AUTH_SOCK= XDG_CONFIG_HOME="$work/config" \
        XDG_STATE_HOME="$work/state" "$bin" --publish "$work/$tag.wu" --quiet --all \
        --identity "$ssh_dir/id_ed25519" </dev/null >/dev/null || true
    t1=$(now)
    if cmp -s "$big" "$upload_root/$tag/big.bin"; then minus "$t1" "$t0"; else echo failed; fi
}
reference() { # seconds of OpenSSH's sftp, as the tool prints them, or "failed"
    local line
    line=$("$wan" run-sftp big "r$1" 2>/dev/null | grep '^sftp big: .* s (ok)$' || true)
    if [[ -n $line ]]; then sed 's/^sftp big: \([0-9.]*\) s.*/\1/' <<<"$line"; else echo failed; fi
}

declare -a q o
for ((r = 1; r <= rounds; r++)); do
    if ((r % 2)); then q+=("$(quarvel)"); o+=("$(reference "$r")"); else
        o+=("$(reference "$r")"); q+=("$(quarvel)"); fi
    echo "round $r: quarvel31 ${q[-1]} s, sftp ${o[-1]} s" >&2
done
mq=$(median "${q[@]}") mo=$(median "${o[@]}")
printf '\nSFTP over %s ms round trip, one file of %d MiB, %d rounds (congestion control %s)\n' \
    "$rtt" $((size >> 20)) "$rounds" "$(sysctl -n net.ipv4.tcp_congestion_control)"
printf '%-12s %10s %10s %8s\n' "" quarvel31 "sftp" ratio
printf '%-12s %8s s %8s s %8s\n' median "$mq" "$mo" "$(awk -v a="$mq" -v b="$mo" 'BEGIN { if (b > 0) printf "%.2f", a / b }')"
echo "goal: ratio <= 1.1"
