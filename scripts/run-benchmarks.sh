#!/usr/bin/env bash
# Builds the native preset, runs the frame-path benchmarks and the GigE
# benchmark several times in turn, and merges the runs into one result with
# the median, range and goal of every figure.
#
#   scripts/run-benchmarks.sh [--runs N] [--json PATH] [--readme] [--quick]
#                             [qz-benchmarks options...]
#
# --runs N   runs of each benchmark (default 3; 1 with --quick)
# --json     the merged result (default build/default/benchmark-results.json);
#            each run's own JSON goes to benchmark-runs/ beside it
# --readme   also writes the tables into README.md's Performance section
# --quick    short runs of both benchmarks (about a minute in all)
# The GigE benchmark's test-camera sections (lossy link, several cameras,
# also behind a rate-limited link through tests/gige/netns-link.sh) run in
# the first run only.
# Other options go to qz-benchmarks unchanged, e.g. --only latency,calls or
# --cpus 2 (`build/default/bin/qz-benchmarks --help` lists them).
# Exits 1 when a run failed or the GigE benchmark lost frames, after writing
# the result of the runs that were made.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

json="$root/build/default/benchmark-results.json"
runs=""
quick=0
readme=0
args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --json)
      [ $# -ge 2 ] || { echo "run-benchmarks: --json needs a path" >&2; exit 2; }
      json=$(realpath -m "$2"); shift 2 ;;
    --runs)
      [ $# -ge 2 ] && [ "$2" -ge 1 ] 2>/dev/null || { echo "run-benchmarks: --runs needs a number >= 1" >&2; exit 2; }
      runs=$2; shift 2 ;;
    --readme) readme=1; shift ;;
    --quick) quick=1; args+=("$1"); shift ;;
    *) args+=("$1"); shift ;;
  esac
done
[ -n "$runs" ] || runs=$([ "$quick" = 1 ] && echo 1 || echo 3)

bash scripts/install-deps.sh default
cmake --preset default
cmake --build --preset default -j4 --target QzProducerGEV QzCameraControl qz-benchmarks
gige=0
if cmake --build --preset default --target help | grep -w qz-gige-benchmark >/dev/null; then
  cmake --build --preset default -j4 --target qz-gige-benchmark
  gige=1
fi

# The commit measured; "+changes" when what the build reads differs from it.
commit=$(git rev-parse --short HEAD 2>/dev/null || echo unknown)
if [ "$commit" != unknown ] &&
   ! git diff --quiet HEAD -- src include virtual-camera benchmarks cmake CMakeLists.txt 2>/dev/null; then
  commit="$commit+changes"
fi
out_dir="$(dirname "$json")/benchmark-runs"
rm -rf "$out_dir"
mkdir -p "$out_dir"
gige_args=()
[ "$quick" = 1 ] && gige_args+=(--quick)

# Both benchmarks load the producer and the camera library from the bin
# folder and run there, as a consumer of the producer must.
failed=0
files=()
cd build/default/bin
for run in $(seq 1 "$runs"); do
  echo "== run $run of $runs: qz-benchmarks"
  if ./qz-benchmarks --json "$out_dir/qz-benchmarks-$run.json" --commit "$commit" "${args[@]}"; then
    files+=("$out_dir/qz-benchmarks-$run.json")
  else
    echo "run-benchmarks: qz-benchmarks failed in run $run" >&2
    failed=1
  fi
  if [ "$gige" = 1 ]; then
    echo "== run $run of $runs: qz-gige-benchmark"
    rc=0
    # The test-camera sections repeat their losses exactly (seeded), so only
    # the first run makes them.
    sections=()
    [ "$run" = 1 ] || sections=(--only fake)
    ../../../tests/gige/netns-run.sh ./qz-gige-benchmark --json "$out_dir/qz-gige-benchmark-$run.json" \
      --commit "$commit" "${gige_args[@]}" "${sections[@]}" || rc=$?
    case "$rc" in
      0) files+=("$out_dir/qz-gige-benchmark-$run.json") ;;
      77) echo "run-benchmarks: the GigE benchmark cannot run here (skipped)" >&2; gige=0 ;;
      *) echo "run-benchmarks: qz-gige-benchmark reported lost frames or a failed run (run $run)" >&2
         failed=1
         [ -f "$out_dir/qz-gige-benchmark-$run.json" ] && files+=("$out_dir/qz-gige-benchmark-$run.json") ;;
    esac
    if [ "$run" = 1 ] && [ "$gige" = 1 ]; then
      echo "== run $run of $runs: qz-gige-benchmark, cameras behind a 1 Gbit/s link"
      rc=0
      ../../../tests/gige/netns-link.sh ./qz-gige-benchmark --json "$out_dir/qz-gige-benchmark-link.json" \
        --commit "$commit" "${gige_args[@]}" --only cameras || rc=$?
      case "$rc" in
        0) files+=("$out_dir/qz-gige-benchmark-link.json") ;;
        77) echo "run-benchmarks: no rate-limited link here (veth, tc tbf); skipped" >&2 ;;
        *) echo "run-benchmarks: qz-gige-benchmark behind the link failed" >&2
           failed=1
           [ -f "$out_dir/qz-gige-benchmark-link.json" ] && files+=("$out_dir/qz-gige-benchmark-link.json") ;;
      esac
    fi
  fi
done
cd "$root"

[ ${#files[@]} -gt 0 ] || { echo "run-benchmarks: no run succeeded" >&2; exit 1; }
report=(python3 scripts/bench-report.py --out "$json")
[ "$readme" = 1 ] && report+=(--readme README.md)
"${report[@]}" "${files[@]}"
echo "JSON: $json (each run's in $out_dir)"
exit "$failed"
