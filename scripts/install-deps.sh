#!/usr/bin/env bash
# Installs, from Debian's packages, whatever the build and the test presets
# need and is not installed yet. Runs apt-get only when something is missing.
#
#   scripts/install-deps.sh             everything for all presets
#   scripts/install-deps.sh PRESET...   only what the named presets need
#   scripts/install-deps.sh demo        only what scripts/demo.sh needs
set -euo pipefail

# Common to every preset: the build tools, GoogleTest's sources (built with
# each preset's own compiler) and xmllint, which tests use.
common=(cmake g++ make googletest libxml2-utils)
# Native builds only: Aravis, for the camera library's GigE backend and the
# tests that use it (its pkg-config file names libusb-1.0, which Debian's
# libaravis-dev does not pull in); its fake camera and arv-camera-test
# (aravis-tools) and iproute2 for the GigE loopback tests and benchmark; and
# libraries that tools and benchmarks use. clang with its runtime serves
# fuzzing.
native=(pkg-config libaravis-dev libusb-1.0-0-dev aravis-tools iproute2 libpng-dev libbenchmark-dev clang libclang-rt-14-dev)
armhf=(g++-arm-linux-gnueabihf qemu-user)
i686=(g++-i686-linux-gnu)

presets=("$@")
if [ ${#presets[@]} -eq 0 ]; then
  presets=(default asan tsan armhf i686)
fi

# The demo: the producer, the camera library and gentl-grab with PNG output
# and features by name (Aravis's GenApi engine); no test or fuzzing tools.
demo=(cmake g++ make pkg-config libaravis-dev libusb-1.0-0-dev libpng-dev)
wanted=("${common[@]}")
if [ "${presets[*]}" = demo ]; then
  wanted=()
fi
for preset in "${presets[@]}"; do
  case "$preset" in
    demo) wanted+=("${demo[@]}") ;;
    default|asan|tsan) wanted+=("${native[@]}") ;;
    armhf) wanted+=("${armhf[@]}") ;;
    i686) wanted+=("${i686[@]}") ;;
    *) echo "install-deps: unknown preset '$preset'" >&2; exit 2 ;;
  esac
done

missing=()
for package in $(printf '%s\n' "${wanted[@]}" | sort -u); do
  status=$(dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null || true)
  if [ "$status" != installed ]; then
    missing+=("$package")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all packages present"
  exit 0
fi

echo "install-deps: installing ${missing[*]}"
sudo=()
if [ "$(id -u)" -ne 0 ]; then
  sudo=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update
"${sudo[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
