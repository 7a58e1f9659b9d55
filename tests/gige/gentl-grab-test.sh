#!/bin/sh
# gentl-grab against the fake camera: run by netns-run.sh; exit 77 (skipped)
# when the namespace or the fake camera is missing.
#   gentl-grab-test.sh [EMULATOR...] <gentl-grab>
# Checks, on the fake camera's GigE Vision description: the camera listed
# with its IP address and chosen by it; features by name, an unknown one
# named (the description holds nameless nodes), a setting kept by
# the camera from one run to the next; software trigger; a silent but present
# camera (exit 1, no frame) told apart from a lost one (the camera stopped
# mid-grab: exit 1 naming it). A failed check prints FAILED and exits 1.
# When all pass, the output starts with the summary of a 20-frame grab from a
# fresh camera, which the test's pass expression matches.
set -u
fake=/usr/bin/arv-fake-gv-camera-0.8
# The command that runs gentl-grab, with a cross build's emulator in front;
# split into words where it is used (build paths hold no spaces).
tool="$*"
if [ "${QZ_GIGE_TEST_NETNS:-}" != 1 ]; then
  echo "skipped: not inside a private network namespace"; exit 77
fi
if [ ! -x "$fake" ]; then
  echo "skipped: $fake not installed (Debian package aravis-tools)"; exit 77
fi
export QZ_GIGE_CAMERAS=127.0.0.1 QZ_VIRTUAL_CAMERAS=0
pid=
startCamera() {
  "$fake" -i 127.0.0.1 >/dev/null 2>&1 &
  pid=$!
  sleep 0.5
}
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; wait 2>/dev/null' EXIT

report=
# check NAME EXIT PATTERN ARGS...: gentl-grab ARGS must exit with EXIT and
# its output (stdout and stderr) match the extended regular expression.
check() {
  name=$1 want=$2 pattern=$3
  shift 3
  out=$($tool "$@" </dev/null 2>&1)
  rc=$?
  if [ "$rc" != "$want" ] || ! printf '%s\n' "$out" | grep -Eq -- "$pattern"; then
    printf 'FAILED: %s: exit %s (expected %s), output does not match /%s/:\n%s\n' \
      "$name" "$rc" "$want" "$pattern" "$out"
    exit 1
  fi
  report="$report
ok: $name"
}

startCamera
check "listed with its IP address" 0 '^  0  0  .*  127\.0\.0\.1  ' list
if $tool get 0 Width 2>&1 | grep -q 'feature commands are unavailable'; then
  check "device by IP" 0 '^Device 0 ' info 127.0.0.1
  report="$report
skipped: feature checks (built without a GenApi engine)"
else
  check "features by name, device by IP" 0 '^    Width = 512  \[RW\]( range [0-9]+\.\.[0-9]+(, step [0-9]+)?)?$' features 127.0.0.1
  # The description holds a StructReg, a node with no name of its own.
  check "unknown feature named" 1 "^gentl-grab: no feature 'Bogus' in the node map" grab -n 1 --set Bogus=1
  check "set kept by the camera" 0 'Height = 128' set 127.0.0.1 Width=256 Height=128
  check "get in another run" 0 '^Width = 256$' get 0 Width Height
  check "software trigger" 0 '^5 frames in .*; 256x128 Mono8' \
    grab -n 5 --set TriggerMode=On --set TriggerSource=Software --software-trigger
  check "present but silent camera" 1 'gentl-grab: no frame arrived$' \
    grab --seconds 3.5 --set TriggerMode=On --set TriggerSource=Software
  # The camera is stopped a second into the grab: the producer tells it on
  # the stream's error event.
  (sleep 1; kill "$pid") &
  check "lost camera" 1 'gentl-grab: camera lost: camera stopped answering.*\(GC_ERR_IO\)' \
    grab --seconds 40 --set TriggerMode=Off
  wait "$pid" 2>/dev/null
  startCamera
fi

$tool grab --count 20 </dev/null
rc=$?
printf '%s\n' "$report"
exit "$rc"
