#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs the Debian packages the project needs; does nothing when all of it is there.
# Without arguments: what building and running the program needs (`make run`). Each option
# adds the packages of one step: --tests the test servers and tools (`make test`), and
# proftpd and pure-ftpd unpacked for the tests; --deb the package build and its checks
# (`make deb`, `make release`); --format clang-format (`make format-check`). Servers such
# as vsftpd and openssh-server are installed as system services, so only the tests bring
# them.
# Usage: install-deps.sh [--tests] [--deb] [--format]
set -euo pipefail

packages=(
    cmake g++ make pkg-config ninja-build
    qt6-base-dev qt6-base-dev-tools qt6-svg-dev qt6-l10n-tools libgl-dev
    libcurl4-openssl-dev libsodium-dev libssl-dev libsecret-1-dev libssh-dev
    libsqlite3-dev libtomlplusplus-dev libcli11-dev libxxhash-dev
    python3 python3-pyftpdlib xdg-utils shared-mime-info
)
# pyftpdlib's TLS handler imports OpenSSL, which python3-pyftpdlib does not depend on.
test_packages=(
    libgtest-dev libgmock-dev
    gnome-keyring dbus-daemon
    vsftpd openssl python3-openssl python3-asyncssh openssh-client openssh-server
    clang-14 libclang-rt-14-dev
    xvfb xauth fonts-dejavu-core
    x11-utils xdotool imagemagick
    curl lftp rsync
    vde-switch vde-wirefilter iputils-ping iproute2 passwd mount
    desktop-file-utils appstream man-db
    libhiredis0.14 libmemcached11 libmemcachedutil2 libpcre2-posix3 libidn2-0 libcap2
)
deb_packages=(build-essential dpkg-dev debhelper lintian devscripts)
format_packages=(clang-format-14)
tests=no
for option in "$@"; do
    case $option in
    --tests)
        tests=yes
        packages+=("${test_packages[@]}")
        ;;
    --deb) packages+=("${deb_packages[@]}") ;;
    --format) packages+=("${format_packages[@]}") ;;
    *)
        echo "Usage: install-deps.sh [--tests] [--deb] [--format]" >&2
        exit 2
        ;;
    esac
done

# proftpd, for the tests, is unpacked here rather than installed: Debian's proftpd-core and
# vsftpd both provide ftp-server, so installing one removes the other. The libraries it
# needs are among the test packages above.
proftpd_debs=(proftpd-core proftpd-mod-crypto)
proftpd_dir=/var/cache/quarvel-test/proftpd
# pure-ftpd provides ftp-server as well, and is unpacked the same way.
pure_ftpd_dir=/var/cache/quarvel-test/pure-ftpd

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done
need_proftpd=no
if [ $tests = yes ] && { [ ! -x "$proftpd_dir/usr/sbin/proftpd" ] || [ ! -f "$proftpd_dir/usr/lib/proftpd/mod_tls.so" ]; }; then
    need_proftpd=yes
fi
need_pure_ftpd=no
if [ $need_pure_ftpd = yes ]; then
    need_pure_ftpd=yes
fi

sudo=""
if [ "$(id -u)" -ne 0 ] && { [ ${#missing[@]} -gt 0 ] || [ $need_proftpd = yes ] ||
    [ $need_pure_ftpd = yes ]; }; then
    if ! command -v sudo >/dev/null 2>&1; then
        echo "Installing what is missing needs root or sudo, and neither is at hand." >&2
        [ ${#missing[@]} -eq 0 ] || echo "Missing packages: ${missing[*]}" >&2
        [ $need_proftpd = no ] || echo "Missing: ${proftpd_debs[*]} unpacked into $proftpd_dir" >&2
        [ $need_pure_ftpd = no ] || echo "Missing: pure-ftpd unpacked into $pure_ftpd_dir" >&2
        echo "Run scripts/install-deps.sh $* as root, or install them with apt-get." >&2
        exit 1
    fi
    sudo="sudo"
fi
export DEBIAN_FRONTEND=noninteractive

updated=no
if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    $sudo apt-get update -qq
    updated=yes
    $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

if [ $need_proftpd = yes ]; then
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
