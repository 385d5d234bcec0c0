#!/usr/bin/env bash
# Installs the packaged music the identification benchmark runs on and unpacks the music kept in game
# archives into one folder (default /var/tmp/soniqa-bench-music). Prints the folders to give
# bench_identification. Wesnoth's music is left out on purpose: the fingerprint codebooks were trained
# on it (tools/codebook/train.sh), and the benchmark must run on music they have never seen.
#   bench/service/fetch-music.sh [FOLDER]
set -euo pipefail
out=${1:-/var/tmp/soniqa-bench-music}
packages=(warzone2100-music drascula-music hyperrogue-music planetblupi-music-ogg nexuiz-music
          singularity-music asc-music colobot-common-sounds pushover-data ufoai-music lincity-ng-data
          hedgewars-data extremetuxracer-data espeak-ng unzip)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO=sudo
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
mkdir -p "$out"
for archive in /usr/share/games/nexuiz/data/music.pk3 /usr/share/games/ufoai/base/0music.pk3; do
  name=$(basename "$(dirname "$(dirname "$archive")")")
  [ -d "$out/$name" ] || unzip -q -o "$archive" '*.ogg' -d "$out/$name"
done
echo /usr/share/games/warzone2100/music /usr/share/scummvm/drascula/audio /usr/share/hyperrogue/music \
  /usr/share/planetblupi/music /usr/share/games/singularity/music /usr/share/games/asc/music \
  /usr/share/games/colobot/music /usr/share/pushover/themes /usr/share/games/lincity-ng/music \
  /usr/share/games/hedgewars/Data/Music /usr/share/games/etr/music "$out/nexuiz" "$out/ufoai"
