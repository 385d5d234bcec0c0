#!/usr/bin/env bash
# scripts/install-desktop.sh for a user whose data folder has awkward characters in its path: the
# entries pass desktop-file-validate, the audio and CUE types point at Lirano, and "Open with Lirano"
# through the desktop's own launcher (gio) plays the file; a second file goes to the running player.
#   usage: install_desktop_test.sh SOURCE_DIR APP_FOLDER
set -uo pipefail
source_dir=$1
app=$2
work=$(mktemp -d "${LIRANO_TEST_ENV_DIR:-/tmp}/install-desktop.XXXXXX")
player=""
cleanup() {
  if [ -n "$player" ]; then
    kill "$player" 2>/dev/null
    for _ in $(seq 1 50); do [ -d "/proc/$player" ] || break; sleep 0.1; done
  fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }

export HOME="$work/home"
export XDG_DATA_HOME="$work/home/data \$HOME's \"dir\""
mkdir -p "$HOME"
"$source_dir/scripts/install-desktop.sh" "$app" || fail "install"

apps="$XDG_DATA_HOME/applications"
for entry in lirano soniqa; do
  desktop-file-validate "$apps/$entry.desktop" || fail "$entry.desktop does not validate"
  [ -f "$XDG_DATA_HOME/icons/hicolor/scalable/apps/$entry.svg" ] || fail "no $entry icon"
done
[ -x "$XDG_DATA_HOME/lirano/Lirano" ] && [ -x "$XDG_DATA_HOME/lirano/Soniqa/Soniqa" ] || fail "programs not installed"
for type in audio/mpeg audio/flac audio/x-wav audio/ogg application/x-cue; do
  grep -q "^$type=.*lirano.desktop" "$apps/mimeinfo.cache" || fail "$type is not opened with Lirano"
done

if [ -z "${LIRANO_TEST_X11:-}" ] || [ -z "${DISPLAY:-}" ]; then
  echo "SKIP the launch: no X11 test display (run through scripts/test-env.sh)"
  exit 0
fi
export QT_QPA_PLATFORM=xcb PULSE_SERVER=unix:/nonexistent/lirano-install-test
music="$work/music"
mkdir -p "$music"
sox -q -n -r 44100 -c 2 "$music/one song.wav" synth 30 sine 440 vol 0.1 || fail "sox"
sox -q -n -r 44100 -c 2 "$music/two song.wav" synth 30 sine 550 vol 0.1 || fail "sox"

# The processes running the installed player (by program file: the path is no pattern).
players() {
  local exe
  for exe in /proc/[0-9]*/exe; do
    [ "$(readlink "$exe" 2>/dev/null)" = "$XDG_DATA_HOME/lirano/Lirano" ] && basename "$(dirname "$exe")"
  done
}
window_named() { xwininfo -root -tree 2>/dev/null | grep -qF "\"$1\""; }
wait_for_window() {
  for _ in $(seq 1 150); do window_named "$1" && return 0; sleep 0.2; done
  return 1
}

gio launch "$apps/lirano.desktop" "$music/one song.wav" || fail "gio launch"
wait_for_window "Play one song.wav" || fail "Open with Lirano did not play the file"
player=$(players | head -n1)
[ -n "$player" ] || fail "no player process"
gio launch "$apps/lirano.desktop" "$music/two song.wav" || fail "second gio launch"
wait_for_window "Play two song.wav" || fail "the second file did not reach the running player"
sleep 0.5
[ "$(players | wc -l)" = 1 ] || fail "a second player stayed"
echo "PASS"
