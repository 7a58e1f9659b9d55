#!/bin/sh
# Builds the packages with cpack and the debug archive as
# scripts/package.sh does, under a umask that would keep folders to their
# owner, and checks them as an integrator would: file names, architecture,
# dependencies and contents (the product only: no test binaries, no debug
# information); that both archives unpack at a root without changing its
# folders (unpack-check.sh); then extracts the .deb into a scratch root and
# lists and grabs through the folder that its profile snippet names, under
# that root.
#   package-test.sh <cpack> <build folder> <readelf> <multiarch> <Debian arch> <GigE backend ON|OFF>
set -eu
cpack=$1 build=$2 readelf=$3 multiarch=$4 arch=$5 gige=$6
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "package-test: $*" >&2; exit 1; }

here=$(cd "$(dirname "$0")" && pwd)
(umask 077; cd "$build" && QZ_DEBUG_ROOT="$scratch/debug/usr" "$cpack" -B "$scratch/out") > "$scratch/cpack.log" 2>&1 || {
  cat "$scratch/cpack.log"; fail "cpack failed"; }
set -- "$scratch"/out/qzproducergev_*_"$arch".deb
[ $# -eq 1 ] && [ -f "$1" ] || fail "no single versioned .deb for $arch: $(ls "$scratch/out")"
deb=$1
tgz=${deb%.deb}.tar.gz
[ -f "$tgz" ] || fail "no $(basename "$tgz")"
debug_tgz=$scratch/out/qzproducergev-debug_$arch.tar.gz
(umask 077; sh "$here/../../scripts/debug-archive.sh" "$scratch/debug" "$debug_tgz") || fail "no debug archive"
sh "$here/unpack-check.sh" "$multiarch" "$tgz" "$debug_tgz"

[ "$(dpkg-deb -f "$deb" Architecture)" = "$arch" ] || fail "Architecture is $(dpkg-deb -f "$deb" Architecture)"
depends=$(dpkg-deb -f "$deb" Depends)
for needed in libc6 libstdc++6; do
  case ", $depends" in *", $needed "*) ;; *) fail "Depends lacks $needed: $depends" ;; esac
done
case "$gige,$depends" in
  ON,*libaravis-0.8-0*|OFF,*) ;;
  *) fail "Depends lacks libaravis-0.8-0 though the camera library uses it: $depends" ;;
esac
case "$gige,$depends" in OFF,*libaravis*) fail "Depends names libaravis without the GigE backend" ;; esac

gentl=usr/lib/$multiarch/genicam
expected="etc/profile.d/qzproducergev.sh
usr/bin/gentl-grab
usr/include/GenTL.h
$gentl/QzProducerGEV.cti
$gentl/libQzCameraControl.so"
deb_files=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $6 }' | sed 's|^\./||' | LC_ALL=C sort)
tgz_files=$(tar -tzvf "$tgz" | awk '$1 !~ /^d/ { print $6 }' | sed 's|^\./||' | LC_ALL=C sort)
[ "$deb_files" = "$expected" ] || fail "the .deb holds:
$deb_files"
[ "$tgz_files" = "$expected" ] || fail "the .tar.gz holds:
$tgz_files"

root=$scratch/root
dpkg -x "$deb" "$root"
for binary in usr/bin/gentl-grab $gentl/QzProducerGEV.cti $gentl/libQzCameraControl.so; do
  case $("$readelf" -S -W "$root/$binary") in *.debug_info*) fail "$binary keeps its debug information" ;; esac
done
debug_files=$(tar -tzf "$debug_tgz" | LC_ALL=C sort)
[ "$debug_files" = "$(printf '%s\n' usr/lib/debug/usr/bin/gentl-grab.debug \
  "usr/lib/debug/$gentl/QzProducerGEV.cti.debug" "usr/lib/debug/$gentl/libQzCameraControl.so.debug" | LC_ALL=C sort)" ] || \
  fail "the debug archive holds:
$debug_files"

unset GENICAM_GENTL32_PATH GENICAM_GENTL64_PATH
. "$root/etc/profile.d/qzproducergev.sh"
folder=${GENICAM_GENTL64_PATH:-${GENICAM_GENTL32_PATH:-}}
[ "$folder" = "/$gentl" ] || fail "the snippet names '$folder'"
# The scratch root stands for the board's /.
if [ -n "${GENICAM_GENTL64_PATH:-}" ]; then GENICAM_GENTL64_PATH=$root$folder; else GENICAM_GENTL32_PATH=$root$folder; fi
cd "$scratch"
list=$("$root/usr/bin/gentl-grab" list 2>&1) || fail "gentl-grab list failed: $list"
case $list in *"$root/$gentl/QzProducerGEV.cti"*) ;; *) fail "list does not name the extracted producer: $list" ;; esac
case $list in *"Devices: 1"*) ;; *) fail "list finds no camera: $list" ;; esac
grab=$("$root/usr/bin/gentl-grab" grab --count 3 2>&1) || fail "gentl-grab grab failed: $grab"
case $grab in "3 frames in "*) ;; *) fail "unexpected grab output: $grab" ;; esac
echo "package-test: $(basename "$deb"), $(basename "$tgz") and the debug archive checked, extracted, listed and grabbed"
