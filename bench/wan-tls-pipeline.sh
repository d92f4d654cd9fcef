#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Many small files on one connection over explicit TLS and a link with 50 ms of round trip,
# with the shared wan tool: beside the tool's own vsftpd, a second one of the same account
# and settings that requires TLS for the login and every data connection and data
# connections that resume the control connection's session (require_ssl_reuse). 100 files
# of 4 KiB sent by quarvel31 over the libcurl engine and over the pipelined engine, in
# turns, several rounds, medians side by side. Every upload goes to a fresh folder and is
# compared with the source byte for byte.
#
#   sudo bench/wan-tls-pipeline.sh [BUILD]      (root: the tool makes namespaces)
#
# Knobs: ROUNDS (3), FILES (100), TLS_PORT (2990), WAN (path of wan.sh), WAN_DIR (the
# tool's working folder), DELAY_MS. The tool is brought up and down here unless it is up
# already.
set -euo pipefail

WAN_DIR=${WAN_DIR:-/tmp/wan-tls-pipeline}
source "$(dirname "$0")/wan-common.sh"
files=${FILES:-100}
tls_port=${TLS_PORT:-2990}

work=$WAN_DIR/tls-pipeline
rm -rf "$work"
mkdir -p "$work/site" "$work/config" "$work/state"
site=$work/site
for f in $(seq -w 1 "$files"); do
    head -c 4096 /dev/urandom >"$site/page$f.htm"
done

# The TLS server: the tool's vsftpd settings on another port, with its own log.
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 \
    -subj "/CN=$server" -addext "subjectAltName=IP:$server" \
    -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null
fingerprint=$(openssl x509 -in "$work/cert.pem" -noout -fingerprint -sha256 | cut -d= -f2)
tls_log=$work/vsftpd.log
: >"$tls_log"
sed -e "s|^listen_port=.*|listen_port=$tls_port|" -e "s|^vsftpd_log_file=.*|vsftpd_log_file=$tls_log|" \
    "$(dirname "$server_log")/vsftpd.conf" >"$work/vsftpd.conf"
cat >>"$work/vsftpd.conf" <<EOF
ssl_enable=YES
force_local_logins_ssl=YES
force_local_data_ssl=YES
require_ssl_reuse=YES
ssl_ciphers=HIGH
rsa_cert_file=$work/cert.pem
rsa_private_key_file=$work/key.pem
EOF
ip netns exec qvsrv setsid -f sh -c 'echo $$ >"$1"; exec /usr/sbin/vsftpd "$2"' \
    sh "$work/vsftpd.pid" "$work/vsftpd.conf" </dev/null >"$work/vsftpd.out" 2>&1
stop_tls_server() {
    [[ -s $work/vsftpd.pid ]] && kill "$(cat "$work/vsftpd.pid")" 2>/dev/null || true
    cleanup
}
trap stop_tls_server EXIT
for _ in $(seq 50); do
    ip netns exec qvsrv ss -Hltn "sport = :$tls_port" | grep -q . && break
    sleep 0.1
done

# A fresh folder on the server, the FTP user's own.
fresh() {
    rm -rf "${upload_root:?}/$1"
    mkdir -p "$upload_root/$1"
    chown --reference="$upload_root" "$upload_root/$1"
}
quarvel() { # quarvel ENGINE TAG
    local session=$work/$2.wu
    {
        printf '%s\r\n' "ftpes://$server:$tls_port" "$user" "PASSWORD NOT SAVED" "" "up/$2" "" \
            "FALSE" WEB_FILE_HEADER PUBLISH_LIST_HEADER
        find "$site" -type f | sort | while read -r f; do printf '%s\r\n' "$f"; done
    } >"$session"
    ip netns exec qvcli env XDG_CONFIG_HOME="$work/config" XDG_STATE_HOME="$work/state" \
        "$bin" --publish "$session" --password-stdin --quiet --ftp-engine "$1" \
        --trust "$fingerprint" <"$password_file" >/dev/null
}
stors() { # stors FROM : the uploads the TLS server's log shows after byte FROM
    sleep 0.3
    tail -c +$(($1 + 1)) "$tls_log" | grep -c 'FTP command: Client "[^"]*", "STOR ' || true
}
same_tree() { diff -r "$site" "$upload_root/$1" >/dev/null && echo ok || echo MISMATCH; }

declare -A times
tools="libcurl pipelined"
printf '%s files of 4 KiB on one connection over explicit TLS, rtt %s ms\n' "$files" "$rtt"
printf '%-7s %-10s %10s %8s %6s %6s\n' round engine time rtt/file STOR tree
for r in $(seq 1 "$rounds"); do
    for tool in $tools; do
        tag=tls-$tool-$r
        fresh "$tag"
        off=$(stat -c %s "$tls_log")
        t0=$(now)
        quarvel "$tool" "$tag" || echo "quarvel31 ($tool) failed" >&2
        t1=$(now)
        secs=$(minus "$t1" "$t0")
        times[$tool]="${times[$tool]:-} $secs"
        printf '%-7s %-10s %8.2f s %8.2f %6s %6s\n' "$r" "$tool" "$secs" \
            "$(awk -v s="$secs" -v n="$files" -v t="$rtt" 'BEGIN { printf "%.2f", s * 1000 / n / t }')" \
            "$(stors "$off")" "$(same_tree "$tag")"
    done
    tools="$(echo $tools | awk '{ print $2, $1 }')"
done
printf '\nmedians of %s:' "$rounds"
for tool in libcurl pipelined; do
    # shellcheck disable=SC2086
    m=$(median ${times[$tool]})
    printf '  %s %.2f s' "$tool" "$m"
    eval "m_$tool=$m"
done
printf '\npipelined / libcurl %.2f\n' "$(awk -v a="$m_pipelined" -v b="$m_libcurl" 'BEGIN { print a / b }')"
