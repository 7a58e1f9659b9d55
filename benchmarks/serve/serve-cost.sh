#!/usr/bin/env bash
# The CPU cost of gentl-grab serve with one viewer, against grab at the same
# rate: the virtual camera's 640x480 Mono8 at 30 fps, utime+stime from
# /proc/<pid>/stat over the same window of S seconds (default 20).
#   benchmarks/serve/serve-cost.sh BIN-FOLDER [SECONDS] [EMULATOR...]
# BIN-FOLDER holds gentl-grab, the producer and the plugins (build/<preset>/bin).
# Prints each figure in % of one core and the difference.
set -euo pipefail
bin=$(cd "$1" && pwd)
seconds=${2:-20}
shift $(($# >= 2 ? 2 : 1))
emulator=("$@")
cd "$bin"
export GENICAM_GENTL64_PATH= GENICAM_GENTL32_PATH=
ticks=$(getconf CLK_TCK)
cpu() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
percent() { awk -v t="$1" -v hz="$ticks" -v s="$seconds" 'BEGIN { printf "%.1f", t / hz / s * 100 }'; }

# window PID: CPU ticks of PID over the window, after a second to settle.
window() {
  sleep 1
  local before after
  before=$(cpu "$1")
  sleep "$seconds"
  after=$(cpu "$1")
  echo $((after - before))
}

"${emulator[@]}" ./gentl-grab grab --count $((30 * (seconds + 3))) > /dev/null &
grab=$!
grab_ticks=$(window "$grab")
wait "$grab"

out=$(mktemp)
"${emulator[@]}" ./gentl-grab serve --listen 127.0.0.1:0 > "$out" 2>&1 &
serve=$!
trap 'kill "$serve" 2>/dev/null; rm -f "$out"' EXIT
url=
while [ -z "$url" ]; do
  kill -0 "$serve" || { cat "$out"; exit 1; }
  url=$(grep -o 'http://[^ ]*' "$out" || true)
  [ -n "$url" ] || sleep 0.2
done
curl -sN -o /dev/null --max-time $((seconds + 3)) "${url%/}/api/stream" &
viewer=$!
serve_ticks=$(window "$serve")
status=$(curl -s "${url%/}/api/status")
kill -TERM "$serve"
wait "$serve" || true
wait "$viewer" || true
echo "grab:  $(percent "$grab_ticks") % of one core"
echo "serve: $(percent "$serve_ticks") % of one core, one viewer of the MJPEG stream"
echo "extra: $(percent $((serve_ticks - grab_ticks))) % of one core"
echo "serve's status at the end: $status"
