#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# `make deb`: builds the Debian package from the files git tracks (as they are in the work
# tree, committed or not) in a copy under OUT, so nothing is written beside the source
# folder; then lintian and hardening-check check it. The package's build runs the suite
# once unless DEB_BUILD_OPTIONS says nocheck.
# Usage: build-deb.sh OUT
set -euo pipefail
out=${1:-build-deb}
here=$(cd "$(dirname "$0")/.." && pwd)
version=$(cd "$here" && dpkg-parsechangelog -S Version)
copy="$out/quarvel31-${version%-*}"
rm -rf "$out"
mkdir -p "$copy"
(cd "$here" && git ls-files -z --cached --others --exclude-standard | xargs -0 tar -cf - --) |
    tar -xf - -C "$copy"
jobs=${JOBS:-$(nproc)}
(cd "$copy" && DEB_BUILD_OPTIONS="parallel=$jobs ${DEB_BUILD_OPTIONS:-}" \
    QUARVEL_WERROR=${QUARVEL_WERROR:-OFF} dpkg-buildpackage -us -uc -b)
# Only the archive can give the ITP bug that an initial upload closes.
lintian --fail-on error,warning --suppress-tags initial-upload-closes-no-bugs \
    "$out"/quarvel31_*.changes
# The hardening the package's flags ask for is in the program. Control-flow protection
# (CET) is left out: Debian 12's C start files carry no CET marks, so no program linked
# there has them.
unpacked="$out/unpacked"
dpkg-deb -x "$out"/quarvel31_*_"$(dpkg --print-architecture)".deb "$unpacked"
hardening-check --nocfprotection "$unpacked/usr/bin/quarvel31" \
    "$unpacked/usr/libexec/quarvel31/quarvel31-desktop"
rm -rf "$unpacked"
ls "$out"/*.deb
