#!/usr/bin/env bash
# Builds the native preset and runs the frame-path benchmarks: prints their
# table and writes the same figures as JSON.
#
#   scripts/run-benchmarks.sh [--json PATH] [qz-benchmarks options...]
#
# The JSON goes to build/default/benchmark-results.json unless --json says
# otherwise. Other options go to the benchmark unchanged, e.g. --quick (about
# one minute instead of three and a half), --only latency,calls or --cpus 2
# (`build/default/bin/qz-benchmarks --help` lists them).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

json="$root/build/default/benchmark-results.json"
args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --json)
      [ $# -ge 2 ] || { echo "run-benchmarks: --json needs a path" >&2; exit 2; }
      json=$(realpath -m "$2"); shift 2 ;;
    *) args+=("$1"); shift ;;
  esac
done

bash scripts/install-deps.sh default
cmake --preset default
cmake --build --preset default --target QzProducerGEV QzCameraControl qz-benchmarks

# The benchmark loads the producer and the camera library from the bin folder
# and runs there, as a consumer of the producer must.
cd build/default/bin
./qz-benchmarks --json "$json" "${args[@]}"
