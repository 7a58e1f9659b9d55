#!/bin/sh
# gentl-grab against the fake camera: run by netns-run.sh; exit 77 (skipped)
# when the namespace or the fake camera is missing.
#   gentl-grab-test.sh [EMULATOR...] <gentl-grab>
set -u
fake=/usr/bin/arv-fake-gv-camera-0.8
if [ "${QZ_GIGE_TEST_NETNS:-}" != 1 ]; then
  echo "skipped: not inside a private network namespace"; exit 77
fi
if [ ! -x "$fake" ]; then
  echo "skipped: $fake not installed (Debian package aravis-tools)"; exit 77
fi
"$fake" -i 127.0.0.1 >/dev/null 2>&1 &
pid=$!
trap 'kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null' EXIT
sleep 0.5
QZ_GIGE_CAMERAS=127.0.0.1 QZ_VIRTUAL_CAMERAS=0 "$@" grab --count 20 </dev/null
