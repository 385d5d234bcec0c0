#!/usr/bin/env bash
# Trains the fingerprint codebooks on the music of Debian's wesnoth-1.16-music package and writes the
# table into identifier/fingerprint/. Needs an optimised build of codebook_trainer:
#   cmake --preset bench -B build/bench && cmake --build build/bench --target codebook_trainer
#   tools/codebook/train.sh build/bench/tools/codebook/codebook_trainer
set -euo pipefail
trainer=${1:?path to codebook_trainer}
root=$(cd "$(dirname "$0")/../.." && pwd)
package=wesnoth-1.16-music
version=$(dpkg-query -W -f='${Version}' "$package")
music=$(dpkg -L "$package" | grep '/music$' | head -n1)
"$trainer" --out "$root/identifier/fingerprint" --source "Debian package $package $version ($music)" "$music"
