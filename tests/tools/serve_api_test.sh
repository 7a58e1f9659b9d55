#!/usr/bin/env bash
# gentl-grab serve's HTTP API against the virtual camera: listens on a
# loopback address other than 127.0.0.1, so that every request needs the
# token; then a table of requests with the status and the body each must
# give; then two frames of the live stream; then SIGTERM ends it cleanly.
#   serve_api_test.sh TOOL [EMULATOR...]
set -u
tool=$1
shift
command -v curl > /dev/null || { echo "curl is not installed"; exit 77; }
scratch=$(mktemp -d)
trap 'kill "$server" 2>/dev/null; rm -rf "$scratch"' EXIT
"$@" "$tool" serve --listen 127.0.0.2:0 > "$scratch/out" 2> "$scratch/err" &
server=$!
url=
while [ -z "$url" ]; do
  kill -0 "$server" 2>/dev/null || { echo "serve ended early:"; cat "$scratch/out" "$scratch/err"; exit 1; }
  url=$(grep -o 'http://[^ ]*?token=[0-9a-f]*' "$scratch/out")
  [ -n "$url" ] || sleep 0.2
done
token=${url#*token=}
base=${url%%/\?token=*}
failures=0
[ ${#token} -ge 32 ] || { echo "token '$token' has less than 128 bits"; failures=1; }

# request NAME METHOD PATH TOKEN BODY STATUS BODY-REGEX
#   TOKEN: ok, none or wrong; BODY '-' for none, '@N' for N bytes of 'x'.
request() {
  local name=$1 method=$2 path=$3 which=$4 body=$5 status=$6 pattern=$7
  local args=(-s -o "$scratch/body" -w '%{http_code}' -X "$method")
  case $which in
    ok) args+=(-H "X-Token: $token") ;;
    # The token with its last digit changed: 0, or 1 where it ends in 0.
    wrong) if [ "${token: -1}" = 0 ]; then args+=(-H "X-Token: ${token%?}1"); else args+=(-H "X-Token: ${token%?}0"); fi ;;
  esac
  case $body in
    -) [ "$method" = GET ] || args+=(-d '') ;;
    @*) head -c "${body#@}" /dev/zero | tr '\0' x > "$scratch/big"
        args+=(-H 'Content-Type: application/json' --data-binary "@$scratch/big") ;;
    *) args+=(-H 'Content-Type: application/json' --data-binary "$body") ;;
  esac
  local got
  got=$(curl "${args[@]}" --path-as-is "$base$path")
  if [ "$got" != "$status" ] || ! grep -qE -- "$pattern" "$scratch/body"; then
    echo "FAIL $name: $method $path gave $got: $(head -c 300 "$scratch/body")"
    echo "     expected $status matching '$pattern'"
    failures=$((failures + 1))
  else
    echo "ok   $name"
  fi
}

# name|method|path|token|body|status|body regex
while IFS='|' read -r name method path which body status pattern; do
  [ -n "$name" ] && [ "${name:0:1}" != '#' ] || continue
  request "$name" "$method" "$path" "$which" "$body" "$status" "$pattern"
done <<'CASES'
no_token|GET|/api/status|none|-|401|"error":"this server needs the token
wrong_token|GET|/api/status|wrong|-|401|"error":"wrong token"
page_without_token|GET|/|none|-|401|needs the token
page_with_query_token_only_for_page|GET|/api/status?token=x|none|-|401|needs the token
status|GET|/api/status|ok|-|200|"running":true
page|GET|/|ok|-|200|<canvas id="image"
features_camera|GET|/api/features/camera|ok|-|200|"inc":"1","max":"[0-9]+","min":"1","name":"Width","notWritable":"Width is locked[^"]*","tooltip":"[^"]*","type":"Integer","unit":"px","value":"640"
features_stream|GET|/api/features/stream|ok|-|200|"entries":\[[^]]*"NewestOnly"[^]]*\],"name":"StreamBufferHandlingMode"[^}]*"value":"NewestOnly"
get_width|GET|/api/features/camera/Width|ok|-|200|^\{"name":"Width","value":"640"\}$
get_unknown|GET|/api/features/camera/NoSuchFeature|ok|-|404|no feature 'NoSuchFeature' in the camera's node map
set_unknown|PUT|/api/features/camera/NoSuchFeature|ok|{"value":1}|404|no feature 'NoSuchFeature'
locked_while_running|PUT|/api/features/camera/Width|ok|{"value":320}|409|Width is locked.*stop the acquisition to change it
start_while_running|POST|/api/acquisition/start|ok|-|409|running already
read_only|PUT|/api/features/camera/DeviceVendorName|ok|{"value":"x"}|422|DeviceVendorName is read-only
malformed_json|PUT|/api/features/camera/Gain|ok|{"value":|400|not valid JSON
no_value|PUT|/api/features/camera/Gain|ok|{"gain":1}|400|an object with a \\"value\\"
value_not_scalar|PUT|/api/features/camera/Gain|ok|{"value":[1]}|400|must be a string, a number or a boolean
oversized_body|PUT|/api/features/camera/Gain|ok|@100000|413|larger than 16384 bytes
traversal|GET|/../../etc/passwd|ok|-|404|no such resource
traversal_encoded|GET|/api/%2e%2e/%2e%2e/etc/passwd|ok|-|404|no such resource
unknown_route|GET|/api/features/camera/Width/../Height|ok|-|404|no such resource
stop|POST|/api/acquisition/stop|ok|-|200|"running":false
stop_while_stopped|POST|/api/acquisition/stop|ok|-|409|stopped already
set_width|PUT|/api/features/camera/Width|ok|{"value":320}|200|^\{"name":"Width","value":"320"\}$
width_read_back|GET|/api/features/camera/Width|ok|-|200|"value":"320"
out_of_range|PUT|/api/features/camera/Width|ok|{"value":1000000}|422|Width 1000000 is out of range
not_a_number|PUT|/api/features/camera/Width|ok|{"value":"wide"}|422|'wide' is not a number
width_kept|GET|/api/features/camera/Width|ok|-|200|"value":"320"
set_enum|PUT|/api/features/camera/PixelFormat|ok|{"value":"Mono16"}|200|"value":"Mono16"
bad_entry|PUT|/api/features/camera/PixelFormat|ok|{"value":"Mono99"}|422|has no entry 'Mono99'
set_enum_back|PUT|/api/features/camera/PixelFormat|ok|{"value":"Mono8"}|200|"value":"Mono8"
mono16|PUT|/api/features/camera/PixelFormat|ok|{"value":"Mono16"}|200|"value":"Mono16"
not_a_command|POST|/api/features/camera/Width/execute|ok|-|422|Width is not a command
start|POST|/api/acquisition/start|ok|-|200|"running":true
command|POST|/api/features/camera/TriggerSoftware/execute|ok|-|200|"executed":true
CASES

# Two frames of the live stream: JPEG parts with different frame IDs, of the
# width set above.
timeout 60 curl -sN -H "X-Token: $token" "$base/api/stream" 2>/dev/null | head -c 2000000 > "$scratch/stream"
ids=$(grep -a -o 'X-Frame-Id: [0-9]*' "$scratch/stream" | head -2 | cut -d' ' -f2 | sort -u | wc -l)
widths=$(grep -a -c 'X-Width: 320' "$scratch/stream")
jpegs=$(grep -a -c $'Content-Type: image/jpeg\r' "$scratch/stream")
soi=$(grep -a -c $'\r\n\r\n\xff\xd8\xff' "$scratch/stream")
if [ "$ids" -eq 2 ] && [ "$widths" -ge 2 ] && [ "$jpegs" -ge 2 ] && [ "$soi" -ge 2 ]; then
  echo "ok   stream"
else
  echo "FAIL stream: $ids distinct frame IDs, $widths parts of width 320, $jpegs JPEG parts, $soi JPEG starts"
  failures=$((failures + 1))
fi
# The snapshot of a Mono16 frame keeps its 16 bits: signature, then IHDR's
# width 320, height 480, bit depth 16, colour type 0 (gray).
curl -s -H "X-Token: $token" -o "$scratch/snapshot.png" "$base/api/snapshot.png"
png=$(head -c 26 "$scratch/snapshot.png" | od -An -tx1 | tr -d ' \n')
if [ "$png" = 89504e470d0a1a0a0000000d4948445200000140000001e01000 ]; then
  echo "ok   snapshot"
else
  echo "FAIL snapshot: not a 320x480 16-bit gray PNG: $png"
  failures=$((failures + 1))
fi

# viewers N: waits until the server counts N live viewers (a hang guard only:
# CTest's timeout ends a wait that never ends).
viewers() {
  until curl -s -H "X-Token: $token" "$base/api/status" | grep -q "\"viewers\":$1[,}]"; do
    sleep 0.2
  done
}
frames() { curl -s -H "X-Token: $token" "$base/api/status" | grep -o '"frames":[0-9]*' | cut -d: -f2; }

# Viewers beyond the limit are refused, and the API still answers.
readers=()
for i in 1 2 3 4; do
  curl -sN -o /dev/null -H "X-Token: $token" "$base/api/stream" &
  readers+=($!)
done
viewers 4
request too_many_viewers GET /api/stream ok - 503 "at most 4 live views"
request api_beside_viewers GET /api/status ok - 200 '"viewers":4'
kill "${readers[@]}"
wait "${readers[@]}" 2>/dev/null
viewers 0

# A viewer that never reads is dropped once its writes time out; the
# acquisition goes on meanwhile.
port=${base##*:}
exec 3<>"/dev/tcp/127.0.0.2/$port"
printf 'GET /api/stream HTTP/1.1\r\nHost: 127.0.0.2:%s\r\nX-Token: %s\r\n\r\n' "$port" "$token" >&3
viewers 1
before=$(frames)
viewers 0
after=$(frames)
exec 3>&-
if [ "$after" -gt "$before" ]; then
  echo "ok   stalled_viewer_dropped"
else
  echo "FAIL stalled_viewer_dropped: frames $before then $after"
  failures=$((failures + 1))
fi

kill -TERM "$server"
wait "$server"
code=$?
if [ "$code" -ne 0 ] || ! grep -q '^stopped$' "$scratch/out"; then
  echo "FAIL SIGTERM: exit code $code"; cat "$scratch/out" "$scratch/err"
  failures=$((failures + 1))
else
  echo "ok   sigterm"
fi
[ "$failures" -eq 0 ]
