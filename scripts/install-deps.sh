#!/usr/bin/env bash
# Installs the Debian packages the project needs; does nothing when they are all there.
set -euo pipefail

packages=(
    cmake g++ make pkg-config ninja-build dpkg-dev clang-format-14
    libgtest-dev libgmock-dev
    qt6-base-dev qt6-base-dev-tools qt6-svg-dev libgl-dev
    libcurl4-openssl-dev libsodium-dev libssl-dev libsecret-1-dev
    gnome-keyring dbus-daemon
    python3 python3-pyftpdlib
    vsftpd openssl python3-asyncssh openssh-client
    clang-14 libclang-rt-14-dev
    xvfb xauth fonts-dejavu-core xdg-utils
    x11-utils xdotool imagemagick desktop-file-utils shared-mime-info
    curl lftp
)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=""
if [ "$(id -u)" -ne 0 ]; then
    sudo="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
