#!/usr/bin/env bash
# Installs the Debian 12 packages that the build, the demo and the tests need;
# skips what is installed already.
set -euo pipefail
pkgs=(
  build-essential cmake ninja-build pkg-config git
  qt6-base-dev qt6-base-dev-tools qt6-qpa-plugins libgl-dev libxkbcommon-dev
  qt6-webengine-dev
  libavcodec-dev libswscale-dev libavutil-dev libavformat-dev libavdevice-dev libavcodec-extra
  libgtest-dev googletest libbenchmark-dev
  fonts-liberation xvfb xauth xdotool imagemagick libx11-dev dnsmasq-base
  clang-14 libclang-rt-14-dev
  dbus-daemon dbus-bin at-spi2-core python3-gi gir1.2-atspi-2.0
  desktop-file-utils appstream
)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO=sudo
  echo "installing: ${missing[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
