#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The files a packager's and a desktop's tools read: the AppStream metainfo and the desktop
# entry validate, the manual page renders without a warning, every option of --help is in
# the manual page and in the bash completion, debian/changelog and NEWS carry project()'s
# version, and the Flatpak manifest parses and asks for what the program needs.
# Usage: PackageMetadataTest.sh SOURCE BUILD VERSION [METAINFO]  (no METAINFO without the window)
set -uo pipefail
source=$1
build=$2
version=$3
metainfo=${4:-}
failures=0
fail() {
    echo "FAILED: $*"
    failures=$((failures + 1))
}
have() { command -v "$1" >/dev/null 2>&1; }

if [ -n "$metainfo" ] && have appstreamcli; then
    out=$(appstreamcli validate --no-net --pedantic "$metainfo" 2>&1) || fail "appstreamcli: $out"
    grep -qF "<release version=\"$version\"" "$metainfo" || fail "metainfo has no release $version"
fi
if have desktop-file-validate; then
    out=$(desktop-file-validate "$source/res/quarvel31.desktop" 2>&1)
    [ -z "$out" ] || fail "desktop-file-validate: $out"
fi
if have man; then
    warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$build/quarvel31.1" 2>&1 >/dev/null)
    [ -z "$warnings" ] || fail "man --warnings: $warnings"
fi

# Every long option the program lists, in the manual page (as troff writes it) and in
# the completion.
options=$("$build/quarvel31" --help | sed -n 's/^  \(-[A-Za-z], \)\{0,1\}\(--[a-z-]*\).*/\2/p')
[ -n "$options" ] || fail "no option found in --help"
for option in $options; do
    grep -qF -- "${option//-/\\-}" "$build/quarvel31.1" || fail "the manual page lacks $option"
    grep -qw -- "$option" "$source/res/completion/quarvel31" || fail "the completion lacks $option"
done
bash -n "$source/res/completion/quarvel31" || fail "the completion is no bash"

head -1 "$source/NEWS" | grep -qF "Quarvel $version (" || fail "NEWS does not begin with $version"
changelog=$(sed -n '1s/^quarvel31 (\([^)]*\)).*/\1/p' "$source/debian/changelog")
[ "${changelog%-*}" = "$version" ] || fail "debian/changelog is at $changelog, project() at $version"

manifest=$(ls "$source"/flatpak/*.json 2>/dev/null | head -1)
if [ -z "$manifest" ]; then
    fail "no Flatpak manifest in flatpak/"
else
    python3 - "$manifest" <<'PY' || fail "the Flatpak manifest: see above"
import json, sys
m = json.load(open(sys.argv[1]))
problems = []
if not m.get("runtime") == "org.kde.Platform" or not str(m.get("runtime-version", "")).startswith("6."):
    problems.append("runtime is not org.kde.Platform 6.x")
for arg in ("--share=network", "--talk-name=org.freedesktop.secrets", "--filesystem=~/.ssh:ro",
            "--socket=ssh-auth"):
    if arg not in m.get("finish-args", []):
        problems.append("finish-args lack " + arg)
if m.get("modules", [{}])[-1].get("name") != "quarvel31":
    problems.append("the last module is not quarvel31")
# A tag can be moved; the commit beside it is what gets built.
for module in m.get("modules", []):
    for source in module.get("sources", []):
        if source.get("type") == "git" and len(source.get("commit", "")) != 40:
            problems.append(module.get("name", "?") + ": git source without its commit")
for p in problems:
    print("FAILED:", p)
sys.exit(1 if problems else 0)
PY
fi

if [ "$failures" -ne 0 ]; then
    exit 1
fi
echo "The package's metadata is in order."
