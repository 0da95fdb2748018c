#!/usr/bin/env bash
# Installs every Debian package the project builds, tests and runs with.
# Idempotent: only missing packages are installed, so a second run is quick.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config git
  libgtest-dev libgmock-dev libbenchmark-dev
  libsimdjson-dev nlohmann-json3-dev
  libcurl4-openssl-dev libssl-dev libzip-dev zipcmp zipmerge ziptool libcpp-httplib-dev
  libpugixml-dev
  libpng-dev libturbojpeg0-dev libjpeg62-turbo-dev libjpeg-turbo-progs pngcrush
  libfreetype-dev libharfbuzz-dev fonts-dejavu-core
  libavformat-dev libavcodec-dev libavutil-dev libswscale-dev libswresample-dev ffmpeg
  libbox2d-dev libbullet-dev
  libkissfft-dev
  libdlib-dev
  default-jdk-headless
  libclang-rt-14-dev clang
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "setup: all packages present"
  exit 0
fi

echo "setup: installing ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
