#!/usr/bin/env bash
# Builds the libFuzzer targets (preset "fuzz": clang with AddressSanitizer and
# UndefinedBehaviorSanitizer, in build/fuzz) and runs each for a bounded time
# on a copy of its seed corpus in fuzz/corpus/<target>. Fails on the first
# crash, leak, sanitizer report or target that does not start; the input
# that failed is left in build/fuzz/artifacts/.
#
#   scripts/run-fuzzers.sh            60 s per target
#   scripts/run-fuzzers.sh SECONDS    SECONDS per target
#
# The mutations follow QZ_FUZZ_SEED (default 1), so that a run can be
# repeated; QZ_FUZZ_SEED=0 lets libFuzzer pick a new seed each run, for
# exploring beyond what the fixed seed reaches.
set -euo pipefail

seconds=${1:-60}
case "$seconds" in
  ''|*[!0-9]*) echo "run-fuzzers: seconds must be a whole number, not '$seconds'" >&2; exit 2 ;;
esac
seed=${QZ_FUZZ_SEED:-1}
case "$seed" in
  ''|*[!0-9]*) echo "run-fuzzers: QZ_FUZZ_SEED must be a whole number, not '$seed'" >&2; exit 2 ;;
esac
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
targets=(description_url device_records api_sequence)

cmake --preset fuzz
cmake --build --preset fuzz

bin="$root/build/fuzz/bin"
artifacts="$root/build/fuzz/artifacts"
mkdir -p "$artifacts"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The targets and the producer share clang's shared sanitizer runtime; the
# producer finds the camera library in its folder.
export LD_LIBRARY_PATH="$bin:$(clang -print-resource-dir)/lib/linux${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
export ASAN_OPTIONS="allocator_may_return_null=1:verify_asan_link_order=0:detect_leaks=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"

for target in "${targets[@]}"; do
  echo "==== fuzz_$target: $seconds s, seed $seed"
  cp -r "fuzz/corpus/$target" "$work/$target"
  if ! (cd "$bin" && "./fuzz_$target" -max_total_time="$seconds" -seed="$seed" -timeout=20 -rss_limit_mb=4096 \
        -print_final_stats=1 -artifact_prefix="$artifacts/$target-" "$work/$target"); then
    echo "run-fuzzers: FAILED: fuzz_$target (input in $artifacts)" >&2
    exit 1
  fi
done
echo "run-fuzzers: all targets ran $seconds s without a failure"
