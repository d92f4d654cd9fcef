#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The bash completion offers what each place of the command line takes: key files after
# --identity (the user's ~/.ssh/id_* first, never a .pub), nothing after --exclude, session
# files after --publish=.
# Usage: CompletionTest.sh SOURCE SCRATCH
set -uo pipefail
source_dir=$1
scratch=$2
rm -rf "$scratch"
mkdir -p "$scratch/home/.ssh" "$scratch/work"
touch "$scratch/home/.ssh/id_ed25519" "$scratch/home/.ssh/id_ed25519.pub" \
    "$scratch/home/.ssh/known_hosts" "$scratch/work/site.wu" "$scratch/work/deploy.key"
cd "$scratch/work" || exit 1
export HOME="$scratch/home"
# shellcheck source=res/completion/quarvel31
. "$source_dir/res/completion/quarvel31"

failures=0
# expect "WORDS ..." "EXPECTED": the completion of the last word, space-separated; its
# first word in place, the rest in any order (that of the folder's listing).
expect() {
    local line=$1 want=$2
    read -ra COMP_WORDS <<<"$line"
    [[ $line == *" " ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    _quarvel31
    local got="${COMPREPLY[0]:-}"
    if [ ${#COMPREPLY[@]} -gt 1 ]; then
        got+=" $(printf '%s\n' "${COMPREPLY[@]:1}" | LC_ALL=C sort | tr '\n' ' ')"
        got=${got% }
    fi
    if [ "$got" != "$want" ]; then
        echo "FAILED: \"$line\" completes to \"$got\", not \"$want\""
        failures=$((failures + 1))
    fi
}

expect "quarvel31 --publish site.wu --identity " "~/.ssh/id_ed25519 deploy.key site.wu"
expect "quarvel31 --publish site.wu --identity ~/.ssh/id" "~/.ssh/id_ed25519"
expect "quarvel31 --publish site.wu --exclude " ""
expect "quarvel31 --publish = " "site.wu"
expect "quarvel31 --publish = si" "site.wu"
expect "quarvel31 --site-folder = " ""
expect "quarvel31 --conn" "--connections"

if [ "$failures" -ne 0 ]; then
    exit 1
fi
cd / && rm -rf "$scratch"
echo "The completion offers what each option takes."
