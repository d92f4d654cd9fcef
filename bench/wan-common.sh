# SPDX-License-Identifier: GPL-3.0-or-later
# What the link benchmarks share, sourced by them after setting WAN_DIR: the program, the
# shared wan tool (brought up here unless it is up already, and down again at exit), and
# the server's fields as the tool tells them. Needs root: the tool makes namespaces.
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$here/build}" && pwd)
bin=$build/quarvel31
rounds=${ROUNDS:-3}
export WAN_DIR
wan=${WAN:-}
for candidate in "$here/../shared/tools/wan/wan.sh" "$here/../../shared/tools/wan/wan.sh"; do
    [[ -z $wan && -x $candidate ]] && wan=$candidate
done
[[ -x $wan ]] || { echo "wan.sh not found; set WAN=/path/to/wan.sh" >&2; exit 2; }
[[ $(id -u) == 0 ]] || { echo "run as root" >&2; exit 2; }
[[ -x $bin ]] || { echo "no $bin: build first" >&2; exit 2; }

started=0
if ! ip netns list | grep -qw qvsrv; then
    "$wan" up >&2
    started=1
fi
cleanup() { if ((started)); then "$wan" down >&2 || true; fi; }
trap cleanup EXIT

info=$("$wan" info)
field() { sed -n "s/.*\b$1=\([^ ]*\).*/\1/p" <<<"$info" | head -1; }
server=$(field server) port=$(field port) user=$(field user)
password_file=$(field password_file) upload_root=$(field upload_root) server_log=$(field server_log)
rtt=$(field rtt_ms)

now() { date +%s.%N; }
minus() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a - b }'; }
median() { printf '%s\n' "$@" | sort -n | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }
