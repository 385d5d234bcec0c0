#!/usr/bin/env bash
# Brings up the identification service on this machine's loopback, unless one already answers there.
# Its index lives under $XDG_DATA_HOME/soniqa/ (default ~/.local/share/soniqa/). When that index is
# empty and the user's music folder (XDG_MUSIC_DIR) exists, the service indexes that folder in the
# background; the service's home page shows the progress.
#   usage: scripts/start-service.sh PATH/TO/soniqa-service
# SONIQA_SERVICE_HTTP_PORT and SONIQA_SERVICE_UDP_PORT change the ports (default 8747 and 5747, where
# Soniqa looks by default).
set -euo pipefail

service=${1:?usage: $0 PATH/TO/soniqa-service}
http_port=${SONIQA_SERVICE_HTTP_PORT:-8747}
udp_port=${SONIQA_SERVICE_UDP_PORT:-5747}
data="${XDG_DATA_HOME:-$HOME/.local/share}/soniqa"

answers() {
  # A plain HTTP request through bash's own TCP socket: is a Soniqa web part listening?
  { exec 3<>"/dev/tcp/127.0.0.1/$http_port"; } 2>/dev/null || return 1
  printf 'GET /soniqa/soniqa-host HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n' >&3
  local status
  IFS= read -r -t 2 status <&3 || status=""
  exec 3<&- 3>&-
  [[ "$status" == *" 200 "* ]]
}

if answers; then
  echo "soniqa-service: already running, http://127.0.0.1:$http_port/soniqa/"
  exit 0
fi

mkdir -p "$data"
args=(serve --index "$data/index" --listen 127.0.0.1 --http-port "$http_port" --udp-port "$udp_port")
music=$(xdg-user-dir MUSIC 2>/dev/null || true)
# Without a configured music folder xdg-user-dir answers the home folder, which is not indexed.
if [ -n "$music" ] && [ "$music" != "$HOME" ] && [ -d "$music" ]; then
  args+=(--index-when-empty "$music")
fi
# Its own session, so that it outlives the player and the terminal that started it.
setsid "$service" "${args[@]}" >>"$data/service.log" 2>&1 </dev/null &

for _ in $(seq 1 100); do
  if answers; then
    echo "soniqa-service: started, http://127.0.0.1:$http_port/soniqa/ (log: $data/service.log)"
    exit 0
  fi
  sleep 0.1
done
echo "soniqa-service: did not start; see $data/service.log" >&2
exit 1
