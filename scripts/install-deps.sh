#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs the Debian packages the project needs; does nothing when all of it is there.
# Without arguments: what building, running and packaging the program needs (`make run`,
# `make deb`). With --tests also the test servers and tools (`make test`), and proftpd
# and pure-ftpd unpacked for the tests. Servers such as vsftpd and openssh-server are installed as
# system services, so only the tests bring them.
# Usage: install-deps.sh [--tests]
set -euo pipefail

packages=(
    cmake g++ make pkg-config ninja-build dpkg-dev clang-format-14
    qt6-base-dev qt6-base-dev-tools qt6-svg-dev qt6-l10n-tools libgl-dev
    libcurl4-openssl-dev libsodium-dev libssl-dev libsecret-1-dev libssh-dev
    libsqlite3-dev libtomlplusplus-dev libcli11-dev libxxhash-dev
    python3 python3-pyftpdlib xdg-utils
    desktop-file-utils shared-mime-info appstream man-db
    debhelper lintian devscripts
)
test_packages=(
    libgtest-dev libgmock-dev
    gnome-keyring dbus-daemon
    vsftpd openssl python3-asyncssh openssh-client openssh-server
    clang-14 libclang-rt-14-dev
    xvfb xauth fonts-dejavu-core
    x11-utils xdotool imagemagick
    curl lftp rsync
    vde-switch vde-wirefilter iputils-ping iproute2
    libhiredis0.14 libmemcached11 libmemcachedutil2 libpcre2-posix3 libidn2-0 libcap2
)
tests=no
if [ "${1:-}" = "--tests" ]; then
    tests=yes
    packages+=("${test_packages[@]}")
fi

# proftpd, for the tests, is unpacked here rather than installed: Debian's proftpd-core and
# vsftpd both provide ftp-server, so installing one removes the other. The libraries it
# needs are among the test packages above.
proftpd_debs=(proftpd-core proftpd-mod-crypto)
proftpd_dir=/var/cache/quarvel-test/proftpd
# pure-ftpd provides ftp-server as well, and is unpacked the same way.
pure_ftpd_dir=/var/cache/quarvel-test/pure-ftpd

sudo=""
if [ "$(id -u)" -ne 0 ]; then
    sudo="sudo"
fi
export DEBIAN_FRONTEND=noninteractive

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done
updated=no
if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    $sudo apt-get update -qq
    updated=yes
    $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

if [ $tests = yes ] && { [ ! -x "$proftpd_dir/usr/sbin/proftpd" ] || [ ! -f "$proftpd_dir/usr/lib/proftpd/mod_tls.so" ]; }; then
    echo "Unpacking ${proftpd_debs[*]} into $proftpd_dir"
    download=$($sudo mktemp -d)
    if ! (cd "$download" && $sudo apt-get download -qq "${proftpd_debs[@]}" 2>/dev/null); then
        [ $updated = yes ] || $sudo apt-get update -qq
        (cd "$download" && $sudo apt-get download -qq "${proftpd_debs[@]}")
    fi
    $sudo rm -rf "$proftpd_dir"
    $sudo mkdir -p "$proftpd_dir"
    for deb in "$download"/*.deb; do
        $sudo dpkg-deb -x "$deb" "$proftpd_dir"
    done
    $sudo rm -rf "$download"
fi

if [ $tests = yes ] && [ ! -x "$pure_ftpd_dir/usr/sbin/pure-ftpd" ]; then
    echo "Unpacking pure-ftpd into $pure_ftpd_dir"
    download=$($sudo mktemp -d)
    if ! (cd "$download" && $sudo apt-get download -qq pure-ftpd 2>/dev/null); then
        [ $updated = yes ] || $sudo apt-get update -qq
        (cd "$download" && $sudo apt-get download -qq pure-ftpd)
    fi
    $sudo rm -rf "$pure_ftpd_dir"
    $sudo mkdir -p "$pure_ftpd_dir"
    $sudo dpkg-deb -x "$download"/pure-ftpd_*.deb "$pure_ftpd_dir"
    $sudo rm -rf "$download"
fi
