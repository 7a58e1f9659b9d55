#!/bin/sh
# Installs the build into a scratch prefix and uses it as an integrator
# would: only the installed files, found through the profile snippet, from a
# folder that holds nothing of the build. Checks what is installed where and
# that the binaries are stripped and linked to their debug information.
#   install-test.sh <cmake> <build folder> <readelf> <multiarch folder> [PART...]
# PARTs: what the build has beside the main package (manpage, gige, genapi, serve).
set -eu
cmake=$1 build=$2 readelf=$3 multiarch=$4
shift 4
parts="$*"
here=$(cd "$(dirname "$0")" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
prefix=$scratch/opt/qz
fail() { echo "install-test: $*" >&2; exit 1; }

"$cmake" --install "$build" --prefix "$prefix" > "$scratch/install.log" || { cat "$scratch/install.log"; fail "install failed"; }

gentl=lib/$multiarch/genicam
packages=qzproducergev
for part in $parts; do
  case $part in gige|genapi|serve) packages="$packages qzproducergev-$part" ;; esac
done
files=$(for package in $packages; do sh "$here/package-files.sh" "$multiarch" "$package" $parts; done)
binaries=$(printf '%s\n' "$files" | grep -E '^bin/|\.so$|\.cti$')
expected=$(printf '%s\n' "$files" $(printf "lib/debug$prefix/%s.debug\n" $binaries) | LC_ALL=C sort)
actual=$(cd "$prefix" && find . -type f | sed 's|^\./||' | LC_ALL=C sort)
[ "$actual" = "$expected" ] || fail "installed files differ:
$actual"

for binary in $binaries; do
  sections=$("$readelf" -S -W "$prefix/$binary")
  case $sections in *.debug_info*) fail "$binary keeps its debug information" ;; esac
  case $sections in *.gnu_debuglink*) ;; *) fail "$binary has no link to its debug file" ;; esac
  "$readelf" -S -W "$prefix/lib/debug$prefix/$binary.debug" | grep -q '\.debug_info' || fail "$binary.debug has no debug information"
done

unset GENICAM_GENTL32_PATH GENICAM_GENTL64_PATH
. "$prefix/etc/profile.d/qzproducergev.sh"
# Sourcing it twice names the folder once.
. "$prefix/etc/profile.d/qzproducergev.sh"
[ "${GENICAM_GENTL64_PATH:-}${GENICAM_GENTL32_PATH:-}" = "$prefix/$gentl" ] || \
  fail "the snippet sets '${GENICAM_GENTL64_PATH:-}${GENICAM_GENTL32_PATH:-}'"

cd "$scratch"
list=$("$prefix/bin/gentl-grab" list 2>&1) || fail "gentl-grab list failed: $list"
case $list in *"$prefix/$gentl/QzProducerGEV.cti"*) ;; *) fail "list does not name the installed producer: $list" ;; esac
case $list in *"Devices: 1"*) ;; *) fail "list finds no camera: $list" ;; esac
grab=$("$prefix/bin/gentl-grab" grab --count 3 2>&1) || fail "gentl-grab grab failed: $grab"
case $grab in "3 frames in "*) ;; *) fail "unexpected grab output: $grab" ;; esac
echo "install-test: installed, listed and grabbed from $prefix"
