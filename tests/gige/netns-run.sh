#!/bin/sh
# Runs a command inside a network namespace of its own that holds only the
# loopback interface, so that nothing the test sends (a discovery broadcast
# included) can leave the machine. Sets QZ_GIGE_TEST_NETNS=1 there. Where a
# namespace cannot be made, runs the command without it and without the
# variable, and the tests skip themselves.
# Under ThreadSanitizer, reports from inside Aravis and GLib are suppressed
# (see tsan.supp).
if [ -n "${TSAN_OPTIONS+set}" ]; then
  TSAN_OPTIONS="${TSAN_OPTIONS:+$TSAN_OPTIONS:}suppressions=$(dirname "$0")/tsan.supp"
  export TSAN_OPTIONS
fi
#
#   netns-run.sh [--no-packet-socket] COMMAND...
# --no-packet-socket: run COMMAND without CAP_NET_RAW, so that Aravis
# receives the stream on a UDP socket instead of a packet socket with a
# mapped ring, which qemu-user does not emulate.
drop=
if [ "${1:-}" = --no-packet-socket ]; then
  shift
  if command -v setpriv >/dev/null 2>&1 && setpriv --bounding-set -net_raw true 2>/dev/null; then
    drop="setpriv --bounding-set -net_raw"
  fi
fi
if unshare -n true 2>/dev/null && command -v ip >/dev/null 2>&1; then
  exec unshare -n sh -c 'ip link set lo up && QZ_GIGE_TEST_NETNS=1 exec "$@"' netns-run $drop "$@"
fi
echo "netns-run: no private network namespace (unshare -n not permitted or ip missing)" >&2
exec "$@"
