#!/usr/bin/env bash
# Runs the window tests that need what offscreen rendering lacks: a real X display (Xvfb) with a
# window manager (openbox) that gives focus and sizes, and real key presses (xdotool).
# usage: desktop_session.sh <app_tests program>
set -euo pipefail
program="$1"
for tool in Xvfb openbox xdotool; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "desktop session: $tool is missing (scripts/bootstrap installs it)"
    exit 77
  fi
done

scratch="$(mktemp -d)"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT

Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$scratch/display" 2>"$scratch/xvfb.log" &
pids+=($!)
for _ in $(seq 100); do [ -s "$scratch/display" ] && break; sleep 0.1; done
if [ ! -s "$scratch/display" ]; then
  cat "$scratch/xvfb.log"
  echo "desktop session: Xvfb did not start"
  exit 1
fi
export DISPLAY=":$(tr -d '\n' <"$scratch/display")"

HOME="$scratch" openbox --sm-disable --startup "touch $scratch/wm-ready" >"$scratch/openbox.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -e "$scratch/wm-ready" ] && break; sleep 0.1; done
if [ ! -e "$scratch/wm-ready" ]; then
  cat "$scratch/openbox.log"
  echo "desktop session: the window manager did not start"
  exit 1
fi

# Leaks are the offscreen runs' business; the X libraries keep caches of their own.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
status=0
KESTRO_TEST_DISPLAY=1 "$program" --gtest_filter='DesktopSession.*' 2>&1 || status=$?
exit "$status"
