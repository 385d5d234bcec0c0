#!/usr/bin/env bash
# The test environment's private PulseAudio daemon: scripts/test-env.sh starts and stops it; a test that
# needs a sound server to go away and come back starts one of its own with this script in a folder of
# its own, and stops and starts that one (tests/support/TestEnvironment.h, OwnSoundServer).
#   usage: scripts/test-pulse.sh start|stop ENV_DIR
# start: a daemon with its socket at ENV_DIR/pulse/native and two null sinks, "lirano_null" (44100 Hz,
#        the default sink; its monitor is the default source) and "lirano_null2" (48000 Hz); its pid
#        goes to ENV_DIR/pulse.pid. Returns once the daemon answers.
# stop:  ends the daemon named in ENV_DIR/pulse.pid and returns once it is gone.
set -uo pipefail

action=${1:?start or stop}
ENV_DIR=${2:?the test environment folder}
SOCKET="$ENV_DIR/pulse/native"
PID_FILE="$ENV_DIR/pulse.pid"
export PULSE_SERVER="unix:$SOCKET"

# A process that is gone, or gone but not yet reaped by its parent.
is_gone() {
  [ -r "/proc/$1/status" ] || return 0
  grep -q '^State:[[:space:]]*Z' "/proc/$1/status" 2>/dev/null
}

case "$action" in
  start)
    command -v pulseaudio >/dev/null || { echo "test-pulse: pulseaudio is not installed"; exit 1; }
    mkdir -p "$ENV_DIR/pulse"
    # A private daemon: its own runtime folder, no autospawn, no default script, anonymous access.
    XDG_RUNTIME_DIR="$ENV_DIR/pulse" HOME="$ENV_DIR/pulse" \
      pulseaudio --daemonize=no --exit-idle-time=-1 -n --use-pid-file=no \
        --load="module-native-protocol-unix socket=$SOCKET auth-anonymous=1" \
        --load="module-null-sink sink_name=lirano_null rate=44100 sink_properties=device.description=Lirano-Null-Output" \
        --load="module-null-sink sink_name=lirano_null2 rate=48000 sink_properties=device.description=Lirano-Second-Output" \
        </dev/null >>"$ENV_DIR/pulse.log" 2>&1 &
    pid=$!
    echo "$pid" >"$PID_FILE"
    for _ in $(seq 1 100); do
      if pactl info >/dev/null 2>&1; then
        pactl set-default-sink lirano_null
        pactl set-default-source lirano_null.monitor
        exit 0
      fi
      is_gone "$pid" && break
      sleep 0.1
    done
    echo "test-pulse: PulseAudio did not start:"; sed 's/^/  /' "$ENV_DIR/pulse.log"
    kill "$pid" 2>/dev/null
    rm -f "$PID_FILE"
    exit 1
    ;;
  stop)
    [ -r "$PID_FILE" ] || exit 0
    pid=$(cat "$PID_FILE")
    rm -f "$PID_FILE"
    kill "$pid" 2>/dev/null
    for _ in $(seq 1 100); do
      is_gone "$pid" && exit 0
      sleep 0.1
    done
    kill -KILL "$pid" 2>/dev/null
    exit 0
    ;;
  *)
    echo "usage: $0 start|stop ENV_DIR" >&2
    exit 2
    ;;
esac
