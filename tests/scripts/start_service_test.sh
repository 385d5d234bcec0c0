#!/usr/bin/env bash
# scripts/start-service.sh with a fresh user: the service comes up on loopback, indexes the user's music
# folder in the background with its progress on the home page, and a second run finds it running and
# starts nothing.
#   usage: start_service_test.sh SOURCE_DIR PATH/TO/soniqa-service
set -uo pipefail
source_dir=$1
service=$2
work=$(mktemp -d "${LIRANO_TEST_ENV_DIR:-/tmp}/start-service.XXXXXX")
pid=""
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }

export HOME="$work/home" XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config"
export XDG_MUSIC_DIR="$work/home/My Music"
export SONIQA_SERVICE_HTTP_PORT=$((20000 + $$ % 20000)) SONIQA_SERVICE_UDP_PORT=$((20001 + $$ % 20000))
mkdir -p "$XDG_MUSIC_DIR/album" "$XDG_CONFIG_HOME"
sox -q -n -r 44100 -c 1 "$XDG_MUSIC_DIR/one.wav" synth 8 pluck C3 pluck E3 vol 0.5 || fail "sox"
sox -q -n -r 44100 -c 1 "$XDG_MUSIC_DIR/album/two.wav" synth 8 sine 300-900 vol 0.5 || fail "sox"

home_page() {
  exec 3<>"/dev/tcp/127.0.0.1/$SONIQA_SERVICE_HTTP_PORT" || return 1
  printf 'GET /soniqa/ HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n' >&3
  cat <&3
  exec 3<&- 3>&-
}

"$source_dir/scripts/start-service.sh" "$service" | tee "$work/first.txt" || fail "the first start"
grep -q "started, http://127.0.0.1:$SONIQA_SERVICE_HTTP_PORT/soniqa/" "$work/first.txt" || fail "says where its page is"
pid=$(pgrep -f -- "--index $XDG_DATA_HOME/soniqa/index" | head -n1)
[ -n "$pid" ] || fail "no service process"
[ "$(readlink -f /proc/$pid/exe)" = "$(readlink -f "$service")" ] || fail "another program"

for _ in $(seq 1 300); do
  page=$(home_page)
  [[ "$page" == *"This service knows 2 songs."* && "$page" == *"Indexed $XDG_MUSIC_DIR: 2 files (2 added"* ]] && break
  sleep 0.2
done
[[ "$page" == *"This service knows 2 songs."* ]] || fail "the music folder was not indexed: $page"
[[ "$page" == *"Indexed $XDG_MUSIC_DIR: 2 files (2 added, 0 already indexed, 0 not readable)."* ]] \
  || fail "no progress on the home page: $page"
[ -d "$XDG_DATA_HOME/soniqa/index" ] || fail "the index is not under XDG_DATA_HOME"

"$source_dir/scripts/start-service.sh" "$service" | tee "$work/second.txt" || fail "the second start"
grep -q "already running" "$work/second.txt" || fail "a second service was started"
[ "$(pgrep -fc -- "--index $XDG_DATA_HOME/soniqa/index")" = 1 ] || fail "more than one service runs"
echo "PASS"
