#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Renders the PNG icons of res/icons/hicolor from their SVGs (rsvg-convert, from Debian's
# librsvg2-bin). The PNGs are kept in the repository, so a build needs no renderer: run
# this after changing an SVG there.
set -euo pipefail
cd "$(dirname "$0")/../res/icons/hicolor"
for svg in scalable/*/*.svg; do
    kind=$(basename "$(dirname "$svg")")
    name=$(basename "$svg" .svg)
    for size in 16 22 24 32 48 64 128 256; do
        mkdir -p "${size}x${size}/$kind"
        rsvg-convert -w "$size" -h "$size" "$svg" -o "${size}x${size}/$kind/$name.png"
    done
done
