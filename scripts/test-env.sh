#!/usr/bin/env bash
# Runs a command inside the test environment and tears the environment down afterwards:
#   - a private PulseAudio daemon with a null sink "lirano_null" (its monitor "lirano_null.monitor"
#     is a capture source), reached through PULSE_SERVER (scripts/test-pulse.sh starts and stops it);
#   - an Xvfb display for X11 tests, in DISPLAY.
# Widget tests use Qt's offscreen platform and need neither.
# A piece that cannot start is reported here and left out of the environment; the tests that need it
# then skip themselves and say why.
#   usage: scripts/test-env.sh COMMAND [ARGS...]
set -uo pipefail

SCRIPTS=$(cd "$(dirname "$0")" && pwd)
ENV_DIR=$(mktemp -d /tmp/lirano-test-env.XXXXXX)
PIDS=()

teardown() {
  # The sound server goes by its pid file: a test may have restarted it.
  "$SCRIPTS/test-pulse.sh" stop "$ENV_DIR"
  for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null; done
  for pid in "${PIDS[@]}"; do wait "$pid" 2>/dev/null; done
  rm -rf "$ENV_DIR"
}
trap teardown EXIT

start_pulseaudio() {
  "$SCRIPTS/test-pulse.sh" start "$ENV_DIR" || return 1
  export PULSE_SERVER="unix:$ENV_DIR/pulse/native"
  export LIRANO_TEST_PULSE=1
}

start_xvfb() {
  command -v Xvfb >/dev/null || { echo "test-env: Xvfb is not installed"; return 1; }
  exec 3<> "$ENV_DIR/displayfd"
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset +extension DPMS >"$ENV_DIR/xvfb.log" 2>&1 &
  PIDS+=($!)
  for _ in $(seq 1 50); do
    local number
    number=$(head -n1 "$ENV_DIR/displayfd" 2>/dev/null)
    if [ -n "$number" ]; then
      exec 3>&-
      export DISPLAY=":$number"
      export LIRANO_TEST_X11=1
      return 0
    fi
    sleep 0.1
  done
  exec 3>&-
  echo "test-env: Xvfb did not start:"; sed 's/^/  /' "$ENV_DIR/xvfb.log"
  return 1
}

unset DISPLAY PULSE_SERVER LIRANO_TEST_PULSE LIRANO_TEST_X11
start_pulseaudio
start_xvfb
export XDG_RUNTIME_DIR="$ENV_DIR/runtime"
mkdir -p -m 0700 "$XDG_RUNTIME_DIR"
export LIRANO_TEST_ENV_DIR="$ENV_DIR"
# Sanitizer settings of the test builds: leaks inside system libraries are suppressed; undefined
# behaviour stops the test with a stack.
export LSAN_OPTIONS="suppressions=$(cd "$SCRIPTS/.." && pwd)/tests/support/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

"$@"
status=$?
exit $status
