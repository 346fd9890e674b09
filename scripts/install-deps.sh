#!/usr/bin/env bash
# Installs the Debian 12 packages that building, running and testing need.
# Does nothing when everything is present; works as root or through sudo.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config
  qt6-base-dev libgl1-mesa-dev
  libpugixml-dev libpcre2-dev libicu-dev zlib1g-dev libglib2.0-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libxml2-utils
  clang-format
  python3-pyftpdlib
  microsocks
  libsecret-1-dev gnome-keyring
  libarchive-dev libzip-dev zip unzip gcab
  poppler-utils
  libpng-dev
  libjpeg-dev
  libtiff-dev
  imagemagick
)
# Callers may name more packages (the benchmarks compare against rsync).
PACKAGES+=("$@")

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "install-deps: need root or sudo to install: ${missing[*]}" >&2; exit 1; }
  SUDO="sudo"
fi
echo "install-deps: installing ${missing[*]}" >&2
$SUDO env DEBIAN_FRONTEND=noninteractive apt-get update -qq
$SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
