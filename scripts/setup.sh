#!/usr/bin/env bash
# Installs the Debian packages Tarnix needs to build, test and run. Does nothing when all are present.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  qt6-base-dev libgl-dev libqt6svg6
  libavformat-dev libavcodec-dev libswscale-dev libavutil-dev ffmpeg
  libxlsxwriter-dev libjpeg62-turbo-dev zlib1g-dev libtiff-dev libgsl-dev unzip
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth fonts-dejavu-core
  locales  # locale sources: a test runs under a comma-decimal C locale
  python3-tifffile  # a test writes ImageJ's one-page form of large hyperstacks with it
  slurmctld slurmd slurm-client munge  # folder runs on Slurm; the tests start a private cluster
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "setup: need root or sudo to install: ${missing[*]}" >&2; exit 1; }
  sudo="sudo"
fi
echo "setup: installing ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
