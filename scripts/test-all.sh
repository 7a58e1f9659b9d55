#!/usr/bin/env bash
# Builds the producer and runs the whole test suite for each preset, in order:
# default, asan, tsan, armhf, i686. Installs missing packages first. Stops at
# the first failing step.
#
#   scripts/test-all.sh             all five presets
#   scripts/test-all.sh PRESET...   only the named presets
set -uo pipefail

all_presets=(default asan tsan armhf i686)
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

presets=("$@")
if [ ${#presets[@]} -eq 0 ]; then
  presets=("${all_presets[@]}")
fi
for preset in "${presets[@]}"; do
  case " ${all_presets[*]} " in
    *" $preset "*) ;;
    *) echo "test-all: unknown preset '$preset' (known: ${all_presets[*]})" >&2; exit 2 ;;
  esac
done

start=$SECONDS
fail() {
  echo
  echo "test-all: FAILED: preset '$1': $2 after $((SECONDS - start)) s" >&2
  exit 1
}

bash scripts/install-deps.sh "${presets[@]}" || fail "${presets[*]}" "installing packages"

# ThreadSanitizer in gcc 12 cannot map its shadow memory when the kernel
# places mappings with high ASLR entropy ("unexpected memory mapping"). Probe
# once with a small program; if it fails that way but runs without address
# randomization, run the tsan tests without it.
tsan_runner() {
  local probe
  probe=$(mktemp -d)
  printf '#include <thread>\nint main() { std::thread t([] {}); t.join(); }\n' > "$probe/p.cpp"
  if ! g++ -fsanitize=thread "$probe/p.cpp" -o "$probe/p" 2> "$probe/log"; then
    cat "$probe/log" >&2
    rm -rf "$probe"
    return 1
  fi
  if "$probe/p" > "$probe/log" 2>&1; then
    :
  elif setarch "$(uname -m)" -R "$probe/p" > /dev/null 2>&1; then
    echo "test-all: ThreadSanitizer needs address randomization off here:" >&2
    head -n 3 "$probe/log" >&2
    echo "setarch $(uname -m) -R"
  else
    cat "$probe/log" >&2
    rm -rf "$probe"
    return 1
  fi
  rm -rf "$probe"
}

declare -a timings
for preset in "${presets[@]}"; do
  echo
  echo "==== preset $preset ===="
  start=$SECONDS
  runner=()
  if [ "$preset" = tsan ]; then
    runner_text=$(tsan_runner) || fail tsan "ThreadSanitizer does not run on this machine"
    read -r -a runner <<< "$runner_text"
  fi
  cmake --preset "$preset" || fail "$preset" "configure (cmake --preset $preset)"
  cmake --build --preset "$preset" || fail "$preset" "build (cmake --build --preset $preset)"
  "${runner[@]}" ctest --preset "$preset" || fail "$preset" "tests (ctest --preset $preset)"
  # The fuzzers share the address-sanitized run: each target for a bounded
  # time (QZ_FUZZ_SECONDS, 60 s by default). The lock annotations are
  # checked there too, by a clang build of the producer and the camera
  # library with the thread-safety analysis as errors.
  if [ "$preset" = asan ]; then
    bash scripts/run-fuzzers.sh "${QZ_FUZZ_SECONDS:-60}" || fail asan "fuzzers (scripts/run-fuzzers.sh)"
    { cmake --preset thread-safety && cmake --build --preset thread-safety; } ||
      fail asan "lock analysis (cmake --build --preset thread-safety)"
  fi
  timings+=("$preset $((SECONDS - start)) s")
done

echo
echo "test-all: all presets passed:"
printf '  %s\n' "${timings[@]}"
