#!/bin/sh
# Runs a command in a network namespace of its own that reaches a second
# namespace, the cameras' side, through one veth pair whose camera end sends
# at most RATE (a token bucket, `tc qdisc ... tbf`): the one link that cameras
# share towards the host, with a switch port's small buffer. Nothing leaves
# the machine.
#
#   netns-link.sh [--rate RATE] [--buffer BYTES] COMMAND...
# --rate    the link's rate in tc's units (default 1gbit)
# --buffer  bytes the link queues before it drops (default 262144)
#
# In COMMAND's environment: QZ_GIGE_TEST_NETNS=1, QZB_CAMERA_NETNS the PID of
# a process in the cameras' namespace (start a camera there with
# `nsenter -t $QZB_CAMERA_NETNS -n ...`), QZB_CAMERA_PREFIX=10.213.0 (cameras
# answer at 10.213.0.2 to .9; the host is 10.213.0.1) and QZB_LINK the link's
# description. Exits 77 when the namespaces, the veth pair or the token
# bucket cannot be made here.
rate=1gbit
buffer=262144
while [ $# -gt 0 ]; do
  case "$1" in
    --rate) rate=$2; shift 2 ;;
    --buffer) buffer=$2; shift 2 ;;
    *) break ;;
  esac
done
[ $# -gt 0 ] || { echo "usage: netns-link.sh [--rate RATE] [--buffer BYTES] COMMAND..." >&2; exit 2; }
for tool in unshare nsenter ip tc; do
  command -v "$tool" >/dev/null 2>&1 || { echo "netns-link: $tool missing" >&2; exit 77; }
done
unshare -n true 2>/dev/null || { echo "netns-link: unshare -n not permitted" >&2; exit 77; }

exec unshare -n sh -c '
  rate=$1 buffer=$2; shift 2
  ip link set lo up
  # The cameras namespace, held by a sleeping process ended below.
  unshare -n sleep 100000 &
  holder=$!
  self=$(readlink /proc/$$/ns/net)
  tries=0
  while [ "$(readlink /proc/$holder/ns/net 2>/dev/null)" = "$self" ] || [ -z "$(readlink /proc/$holder/ns/net 2>/dev/null)" ]; do
    tries=$((tries + 1)); [ $tries -lt 100 ] || { echo "netns-link: no cameras namespace" >&2; exit 77; }
    sleep 0.02
  done
  fail() { echo "netns-link: $1" >&2; kill $holder 2>/dev/null; exit 77; }
  ip link add qzhost mtu 9000 type veth peer name qzcams mtu 9000 || fail "cannot make a veth pair"
  ip link set qzcams netns "$holder" || fail "cannot move the veth end"
  ip addr add 10.213.0.1/24 dev qzhost && ip link set qzhost up || fail "cannot set up the host end"
  nsenter -t "$holder" -n sh -c "
    ip link set lo up && ip link set qzcams up &&
    for i in 2 3 4 5 6 7 8 9; do ip addr add 10.213.0.\$i/24 dev qzcams || exit 1; done &&
    tc qdisc add dev qzcams root tbf rate $rate burst 16kb limit $buffer" || fail "cannot set up the token bucket (sch_tbf)"
  QZ_GIGE_TEST_NETNS=1 QZB_CAMERA_NETNS=$holder QZB_CAMERA_PREFIX=10.213.0 \
    QZB_LINK="veth, tbf $rate, $buffer bytes queued" "$@"
  rc=$?
  kill $holder 2>/dev/null
  exit $rc
' netns-link "$rate" "$buffer" "$@"
