#!/usr/bin/env bash
# Installs the application folder for the current user and makes both programs known to the desktop:
#   $XDG_DATA_HOME/lirano/             the application folder (Lirano, Plug-ins/, Soniqa/, Help.pdf);
#                                      the player's own files there (Settings.ini, RLists/...) are kept
#   $XDG_DATA_HOME/applications/       lirano.desktop ("Open with Lirano" for audio files and CUE
#                                      sheets) and soniqa.desktop
#   $XDG_DATA_HOME/icons/hicolor/      their icons
# XDG_DATA_HOME defaults to ~/.local/share.
#   usage: scripts/install-desktop.sh [APP_FOLDER]      (default build/app)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
app=${1:-$root/build/app}
data=${XDG_DATA_HOME:-$HOME/.local/share}
target="$data/lirano"

[ -x "$app/Lirano" ] && [ -x "$app/Soniqa/Soniqa" ] || { echo "install: no built programs in $app" >&2; exit 1; }

mkdir -p "$target" "$data/applications" "$data/icons/hicolor/scalable/apps"
# Program files are replaced, not rewritten in place, so a running player keeps its own copy.
cp -a --remove-destination "$app/." "$target/"

# A path as one argument of an Exec key: quoted, with the characters the desktop entry format reserves
# escaped, then the backslashes doubled once more for the string value.
b='\'  # one backslash
exec_quote() {
  local s=$1
  s=${s//"$b"/"$b$b"}; s=${s//'"'/"$b"'"'}; s=${s//'`'/"$b"'`'}; s=${s//'$'/"$b"'$'}
  s="\"$s\""
  s=${s//"$b"/"$b$b"}
  printf '%s' "$s"
}
# A path as a plain string value.
string_value() {
  local s=${1//"$b"/"$b$b"}
  printf '%s' "$s"
}

entry() {  # template, program, output
  local exec tryexec
  exec=$(exec_quote "$2")
  tryexec=$(string_value "$2")
  local text
  text=$(<"$1")
  text=${text//@EXEC@/"$exec"}
  text=${text//@TRYEXEC@/"$tryexec"}
  printf '%s\n' "$text" >"$3.tmp"
  mv "$3.tmp" "$3"
}
entry "$root/desktop/lirano.desktop.in" "$target/Lirano" "$data/applications/lirano.desktop"
entry "$root/desktop/soniqa.desktop.in" "$target/Soniqa/Soniqa" "$data/applications/soniqa.desktop"
install -m 0644 "$root/desktop/lirano.svg" "$root/desktop/soniqa.svg" "$data/icons/hicolor/scalable/apps/"

# The desktop's caches of MIME handlers and icons, where their tools are installed.
command -v update-desktop-database >/dev/null && update-desktop-database "$data/applications" || true
command -v gtk-update-icon-cache >/dev/null && gtk-update-icon-cache -q -t "$data/icons/hicolor" 2>/dev/null || true

echo "Installed Lirano and Soniqa in $target"
echo "Desktop entries: $data/applications/lirano.desktop, $data/applications/soniqa.desktop"
