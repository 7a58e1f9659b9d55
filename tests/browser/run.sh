#!/usr/bin/env bash
# The live view's browser test: installs playwright-core with npm ci (it
# never downloads a browser), starts gentl-grab serve on 127.0.0.2 so that
# the page works with the token, and drives Debian's chromium through the
# page (live_view.mjs).
#   run.sh TOOL WORKDIR SCREENSHOT
set -u
tool=$1 work=$2 screenshot=$3
here=$(cd "$(dirname "$0")" && pwd)
browser=$(command -v chromium || true)
for need in node npm; do
  command -v "$need" > /dev/null || { echo "SKIP: $need is not installed"; exit 77; }
done
[ -n "$browser" ] || { echo "SKIP: chromium is not installed (scripts/install-deps.sh default)"; exit 77; }
mkdir -p "$work"
cp "$here/package.json" "$here/package-lock.json" "$here/live_view.mjs" "$work/"
(cd "$work" && npm ci --no-audit --no-fund --loglevel=error) || { echo "npm ci failed"; exit 1; }
profile=$(mktemp -d)
out=$(mktemp)
trap 'kill "$server" 2>/dev/null; rm -rf "$profile" "$out"' EXIT
"$tool" serve --listen 127.0.0.2:0 > "$out" 2>&1 &
server=$!
url=
while [ -z "$url" ]; do
  kill -0 "$server" 2>/dev/null || { echo "serve ended early:"; cat "$out"; exit 1; }
  url=$(grep -o 'http://[^ ]*' "$out")
  [ -n "$url" ] || sleep 0.2
done
node "$work/live_view.mjs" "$url" "$screenshot" "$profile" "$browser"
result=$?
kill -TERM "$server"
wait "$server" || { echo "FAIL serve ended with an error:"; cat "$out"; result=1; }
exit $result
