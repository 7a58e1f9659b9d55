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
# fuzzing, valgrind a memcheck test, dpkg-dev and file cpack's .deb
# dependencies (dpkg-shlibdeps, and file to find the binaries it reads),
# lintian the packages' check and help2man gentl-grab's man page.
native=(pkg-config libaravis-dev libusb-1.0-0-dev aravis-tools iproute2 libpng-dev libbenchmark-dev clang libclang-rt-14-dev valgrind dpkg-dev file lintian help2man libcpp-httplib-dev libturbojpeg0-dev nlohmann-json3-dev curl)
# Cross presets: the cross compiler (and qemu for ARM), the native fake
# camera and iproute2 for the GigE loopback tests, dpkg-dev and file for the
# packages' dependencies (dpkg-shlibdeps) and help2man for the man page.
armhf=(g++-arm-linux-gnueabihf qemu-user pkg-config aravis-tools iproute2 dpkg-dev file help2man nlohmann-json3-dev curl)
i686=(g++-i686-linux-gnu pkg-config aravis-tools iproute2 dpkg-dev file help2man nlohmann-json3-dev curl)
# The target's own Aravis and libpng from Debian's multiarch packages, for
# the camera library's GigE backend and gentl-grab's PNG output. Optional:
# when they cannot be installed the cross build goes on without them.
target_libraries=(libaravis-dev libusb-1.0-0-dev libpng-dev libcpp-httplib-dev libturbojpeg0-dev)
declare -A debian_arch=([armhf]=armhf [i686]=i386)

presets=("$@")
if [ ${#presets[@]} -eq 0 ]; then
  presets=(default asan tsan armhf i686)
fi

# The demo: the producer, the camera library and gentl-grab with PNG output
# and features by name (Aravis's GenApi engine); no test or fuzzing tools.
demo=(cmake g++ make pkg-config libaravis-dev libusb-1.0-0-dev libpng-dev libcpp-httplib-dev libturbojpeg0-dev nlohmann-json3-dev)
wanted=("${common[@]}")
if [ "${presets[*]}" = demo ]; then
  wanted=()
fi
for preset in "${presets[@]}"; do
  case "$preset" in
    demo) wanted+=("${demo[@]}") ;;
    default) wanted+=("${native[@]}" chromium) ;;
    asan|tsan) wanted+=("${native[@]}") ;;
    armhf) wanted+=("${armhf[@]}") ;;
    i686) wanted+=("${i686[@]}") ;;
    *) echo "install-deps: unknown preset '$preset'" >&2; exit 2 ;;
  esac
done

# installed PACKAGE[:ARCH]: whether the package is installed for ARCH (by
# default the host's, or "all"). A Multi-Arch: same package installed for
# several architectures answers one line for each.
host_arch=$(dpkg --print-architecture)
installed() {
  local name=${1%%:*} arch=$host_arch
  case $1 in *:*) arch=${1#*:} ;; esac
  dpkg-query -W -f='${db:Status-Status} ${Architecture}\n' "$name" 2>/dev/null |
    grep -qE "^installed ($arch|all)\$"
}

missing=()
for package in $(printf '%s\n' "${wanted[@]}" | sort -u); do
  installed "$package" || missing+=("$package")
done
# Per cross preset, the target libraries it still lacks.
declare -A target_missing=()
for preset in "${presets[@]}"; do
  arch=${debian_arch[$preset]:-}
  [ -n "$arch" ] || continue
  for package in "${target_libraries[@]}"; do
    installed "$package:$arch" || target_missing[$arch]+=" $package:$arch"
  done
done

if [ ${#missing[@]} -eq 0 ] && [ ${#target_missing[@]} -eq 0 ]; then
  echo "install-deps: all packages present"
  exit 0
fi

sudo=()
if [ "$(id -u)" -ne 0 ]; then
  sudo=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
for arch in "${!target_missing[@]}"; do
  if ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
    echo "install-deps: adding the $arch architecture"
    "${sudo[@]}" dpkg --add-architecture "$arch"
  fi
done
"${sudo[@]}" apt-get update
if [ ${#missing[@]} -gt 0 ]; then
  echo "install-deps: installing ${missing[*]}"
  "${sudo[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
fi
for arch in "${!target_missing[@]}"; do
  read -r -a packages <<< "${target_missing[$arch]}"
  echo "install-deps: installing ${packages[*]}"
  if ! "${sudo[@]}" apt-get install -y --no-install-recommends "${packages[@]}"; then
    echo "install-deps: WARNING: cannot install the $arch libraries (${packages[*]});" \
         "the $arch build goes on without the GigE backend and PNG output" >&2
  fi
done
