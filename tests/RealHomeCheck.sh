#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The suite writes nothing to the home of whoever runs it: before the first test the
# listing of the program's folders there (record, settings, data, cache) is kept, after the
# last one it must be the same. The program run by that user meanwhile (or an older suite
# beside this one) shows as a change too: run the suite with HOME set elsewhere then.
# Usage: RealHomeCheck.sh record|compare LISTING
set -uo pipefail
mode=$1
kept=$2

listing() {
    local dir
    for dir in "${XDG_STATE_HOME:-$HOME/.local/state}/quarvel31" \
        "${XDG_CONFIG_HOME:-$HOME/.config}/quarvel31" \
        "${XDG_DATA_HOME:-$HOME/.local/share}/quarvel31" \
        "${XDG_CACHE_HOME:-$HOME/.cache}/quarvel31"; do
        echo "$dir:"
        if [ -e "$dir" ]; then
            find "$dir" -printf '  %P %y %s %T@\n' | LC_ALL=C sort
        fi
    done
}

case $mode in
record)
    listing >"$kept"
    cat "$kept"
    ;;
compare)
    if [ ! -f "$kept" ]; then
        echo "No listing kept before the tests at $kept."
        exit 1
    fi
    if ! listing | diff -u "$kept" -; then
        echo "FAILED: the tests changed the folders above in the home of the user running them."
        exit 1
    fi
    echo "The tests wrote nothing to $HOME."
    ;;
*)
    echo "Usage: RealHomeCheck.sh record|compare LISTING" >&2
    exit 2
    ;;
esac
