#!/usr/bin/env bash
# Installs the Debian packages the project needs, only those missing.
#   scripts/deps.sh          build, run and test
#   scripts/deps.sh bench    also what the benchmarks and table generators use
set -euo pipefail

BUILD_PACKAGES=(
  # tool chain
  build-essential cmake ninja-build pkg-config clang libclang-rt-14-dev ccache
  # user interface
  qt6-base-dev qt6-base-dev-tools qt6-serialport-dev libqt6serialport6 qt6-qpa-plugins
  libgl-dev libxcb1-dev libxcb-xkb-dev libxcb-dpms0-dev libxcb-screensaver0-dev libxcb-xtest0-dev libxcb-keysyms1-dev
  libx11-dev libx11-xcb-dev libfontconfig-dev fonts-liberation fonts-dejavu-core fonts-urw-base35 xdg-utils
  # sound
  libavformat-dev libavcodec-dev libavutil-dev libswresample-dev libmpg123-dev
  pulseaudio pulseaudio-utils libpulse-dev
  libfluidsynth-dev fluidsynth timgm6mb-soundfont
  libtag1-dev
  libcdio-dev libcdio-paranoia-dev libiso9660-dev
  # network, storage, crypto
  libcurl4-openssl-dev libssl-dev liblmdb-dev libsqlite3-dev libmicrohttpd-dev
  # tests
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth x11-utils libfreetype-dev libfftw3-dev dbus-daemon desktop-file-utils libglib2.0-bin
  ffmpeg sox lame flac vorbis-tools wavpack opus-tools
  # documentation (Help.pdf)
  groff ghostscript
)

BENCH_PACKAGES=(
  hyperfine valgrind qmmp audacious
  wesnoth-1.16-music warzone2100-music
  drascula-music hyperrogue-music planetblupi-music-ogg
  # the identification benchmark's held-out music, speech and archives (bench/service/fetch-music.sh)
  nexuiz-music singularity-music asc-music colobot-common-sounds pushover-data ufoai-music
  lincity-ng-data hedgewars-data extremetuxracer-data espeak-ng unzip
  unicode-data
)

wanted=("${BUILD_PACKAGES[@]}")
[ "${1:-}" = bench ] && wanted+=("${BENCH_PACKAGES[@]}")

missing=()
for p in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO=sudo
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
