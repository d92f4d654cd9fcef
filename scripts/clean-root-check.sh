#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The README's two commands on a new machine: makes a minimal Debian 12 root with
# mmdebstrap (--variant=minbase, from this machine's own apt sources), installs git and make
# only, clones COMMIT into it and runs `make run` (no display there: the demo in the batch
# mode), the package's nocheck build while GoogleTest is not installed, and `make test` in a
# chroot, as root. Exits non-zero at the first step that fails, naming it. The mounts live
# in a mount namespace of this script's own and are undone on every exit; the root is
# removed unless KEEP_ROOT=1.
# Needs root and the package mirror; loopback is the host's (a chroot shares the network).
# Usage: clean-root-check.sh [COMMIT]  (HEAD unless named; JOBS=N for the builds)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)

if [ "$(id -u)" -ne 0 ]; then
    echo "clean-root-check.sh needs root (mmdebstrap, mounts, chroot)." >&2
    exit 1
fi
# Our mounts go into a private mount namespace: none of them can reach the host's /dev or
# outlive the script, even when it is killed.
if [ -z "${QUARVEL_CLEAN_ROOT_NS:-}" ]; then
    QUARVEL_CLEAN_ROOT_NS=1 exec unshare --mount --propagation private -- "$0" "$@"
fi

step="setup"
started=$(date +%s)
work=""
root=""
mounts=()

undo_mounts() {
    local i
    for ((i = ${#mounts[@]} - 1; i >= 0; i--)); do
        umount "${mounts[i]}" 2>/dev/null || umount -l "${mounts[i]}" 2>/dev/null || true
    done
    mounts=()
}

finish() {
    local status=$?
    undo_mounts
    if [ -n "$work" ] && [ "${KEEP_ROOT:-0}" != 1 ]; then
        # --one-file-system: a mount that would not go is left, never emptied.
        rm -rf --one-file-system "$work"
    fi
    local elapsed=$(($(date +%s) - started))
    if [ $status -eq 0 ]; then
        echo "clean-root check: passed in ${elapsed} s"
    else
        echo "clean-root check: FAILED at step \"$step\" (exit status $status, after ${elapsed} s)" >&2
    fi
    exit $status
}
trap finish EXIT
trap 'exit 130' INT TERM

mount_in_root() {  # mount_in_root TARGET MOUNT-ARGS...
    local target=$root$1
    shift
    mkdir -p "$target"
    mount "$@" "$target"
    mounts+=("$target")
}

run_step() {  # run_step NAME COMMAND...
    step=$1
    shift
    echo
    echo "=== $step"
    local start
    start=$(date +%s)
    "$@"
    echo "=== $step: done in $(($(date +%s) - start)) s"
}

in_chroot() {  # in_chroot COMMAND: a login-less root shell of a new machine, in the clone
    chroot "$root" /usr/bin/env -i HOME=/root USER=root LOGNAME=root TERM=dumb \
        PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
        ${JOBS:+JOBS=$JOBS} /bin/bash -c "cd /root/quarvel && $1"
}

step="the commit"
commit=$(git -C "$here" rev-parse --verify "${1:-HEAD}^{commit}")
echo "clean-root check of $commit"

# This machine's apt sources, as apt reads them (sources.list and sources.list.d/*.list,
# *.sources), those that serve Debian 12 only: the same mirror, no other network.
sources=()
for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
    [ -f "$file" ] && grep -qE '^[^#]*\<bookworm\>' "$file" && sources+=("$file")
done
if [ ${#sources[@]} -eq 0 ]; then
    echo "No apt source of this machine serves bookworm." >&2
    exit 1
fi
echo "apt sources: ${sources[*]}"

command -v mmdebstrap >/dev/null || run_step "install mmdebstrap" \
    bash -c 'apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends mmdebstrap'

work=$(mktemp -d /var/tmp/quarvel-clean-root.XXXXXX)
root=$work/root

run_step "mmdebstrap a minimal Debian 12 root with git and make" \
    mmdebstrap --quiet --variant=minbase --include=git,make bookworm "$root" "${sources[@]}"
cp /etc/resolv.conf "$root/etc/resolv.conf"

# The commit alone, carried in a bare repository; the root's own git clones it.
git init -q --bare "$work/quarvel.git"
git -C "$here" push -q "$work/quarvel.git" "$commit:refs/heads/check"
mkdir -p "$root/var/tmp/quarvel.git"
mount_in_root /var/tmp/quarvel.git --bind -o ro "$work/quarvel.git"
mount_in_root /proc -t proc proc
mount_in_root /sys -t sysfs sysfs
mount_in_root /dev --bind /dev
mount_in_root /dev/pts --bind /dev/pts
mount_in_root /dev/shm -t tmpfs tmpfs
mount_in_root /tmp -t tmpfs -o mode=1777 tmpfs

run_step "git clone" chroot "$root" /usr/bin/env -i PATH=/usr/bin:/bin HOME=/root \
    git clone -q -b check /var/tmp/quarvel.git /root/quarvel
run_step "make run" in_chroot "make run </dev/null"
# Before `make test` brings GoogleTest: the nocheck build needs none and compiles no test.
run_step "the nocheck package build, without GoogleTest" in_chroot '
    ! dpkg-query -W -f="\${Status}" libgtest-dev 2>/dev/null | grep -q "install ok installed" ||
        { echo "GoogleTest is installed already"; exit 1; }
    bash scripts/install-deps.sh --deb </dev/null &&
    DEB_BUILD_OPTIONS=nocheck DEB_BUILD_PROFILES=nocheck bash scripts/build-deb.sh build-deb &&
    if find build-deb -name "quarvel_tests*" -o -name "*Test.cpp.o" | grep -q .; then
        echo "the nocheck build compiled tests"; exit 1
    fi'
run_step "make test" in_chroot "make test </dev/null"
step="done"
