#!/bin/sh
# Builds the packages with cpack and the debug archive as
# scripts/package.sh does, under a umask that would keep folders to their
# owner, and checks them as an integrator would: one .deb per package of the
# build, with its file name, architecture, dependencies, conffiles and
# contents (the product only: no test binaries, no debug information); the
# .tar.gz with everything; that both archives unpack at a root without
# changing its folders (unpack-check.sh); then extracts the .debs into a
# scratch root and lists and grabs through the folder that the profile
# snippet names, under that root.
#   package-test.sh <cpack> <build folder> <readelf> <multiarch> <Debian arch>
#                   <main package uses Aravis ON|OFF> [PART...]
# PARTs: what the build has beside the main package (manpage, gige, genapi, serve).
set -eu
cpack=$1 build=$2 readelf=$3 multiarch=$4 arch=$5 main_aravis=$6
shift 6
parts="$*"
here=$(cd "$(dirname "$0")" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "package-test: $*" >&2; exit 1; }

(umask 077; cd "$build" && QZ_DEBUG_ROOT="$scratch/debug/usr" "$cpack" -B "$scratch/out") > "$scratch/cpack.log" 2>&1 || {
  cat "$scratch/cpack.log"; fail "cpack failed"; }
out=$scratch/out

packages=qzproducergev
for part in $parts; do
  case $part in gige|genapi|serve) packages="$packages qzproducergev-$part" ;; esac
done
set -- "$out"/qzproducergev_*_"$arch".deb
[ $# -eq 1 ] && [ -f "$1" ] || fail "no single versioned .deb for $arch: $(ls "$out")"
version=$(dpkg-deb -f "$1" Version)
expected_debs=$(for package in $packages; do echo "${package}_${version}_$arch.deb"; done | LC_ALL=C sort)
debs=$(cd "$out" && ls -1 -- *.deb | LC_ALL=C sort)
[ "$debs" = "$expected_debs" ] || fail "the .debs are:
$debs
expected:
$expected_debs"
tgz=$out/qzproducergev_${version}_$arch.tar.gz
[ -f "$tgz" ] || fail "no $(basename "$tgz")"
debug_tgz=$out/qzproducergev-debug_${version}_$arch.tar.gz
(umask 077; sh "$here/../../scripts/debug-archive.sh" "$scratch/debug" "$debug_tgz") || fail "no debug archive"
sh "$here/unpack-check.sh" "$multiarch" "$tgz" "$debug_tgz"

# Installed paths from the prefix /usr: etc/ stays at the root.
usr_paths() { sed -e '/^etc\//!s|^|usr/|'; }
listing() { awk '$1 !~ /^d/ { print $6 }' | sed 's|^\./||' | LC_ALL=C sort; }
all_files=
for package in $packages; do
  deb=$out/${package}_${version}_$arch.deb
  files=$(sh "$here/package-files.sh" "$multiarch" "$package" $parts | usr_paths | LC_ALL=C sort)
  all_files="$all_files$files
"
  [ "$(dpkg-deb -f "$deb" Architecture)" = "$arch" ] || fail "$package: Architecture is $(dpkg-deb -f "$deb" Architecture)"
  deb_files=$(dpkg-deb -c "$deb" | listing)
  [ "$deb_files" = "$files" ] || fail "$package holds:
$deb_files
expected:
$files"

  depends=$(dpkg-deb -f "$deb" Depends)
  case $package in
    qzproducergev)
      for needed in libc6 libstdc++6; do
        case ", $depends" in *", $needed "*) ;; *) fail "$package: Depends lacks $needed: $depends" ;; esac
      done
      case "$main_aravis,$depends" in
        ON,*libaravis-0.8-0*) ;;
        ON,*) fail "$package: Depends lacks libaravis-0.8-0 though its binaries use it: $depends" ;;
        OFF,*libaravis*|OFF,*libglib*) fail "$package: Depends names Aravis or GLib, which only the optional packages use: $depends" ;;
      esac
      conffiles=$(dpkg-deb --info "$deb" conffiles) || fail "$package has no conffiles"
      [ "$conffiles" = /etc/profile.d/qzproducergev.sh ] || fail "$package: conffiles are '$conffiles'"
      ;;
    qzproducergev-serve)
      # Its libraries only; the GenApi engine comes with the engine's package.
      case ", $depends," in *", qzproducergev (= $version),"*) ;; *) fail "$package: Depends lacks qzproducergev (= $version): $depends" ;; esac
      for needed in "qzproducergev-genapi (= $version)" libcpp-httplib0.11 libturbojpeg0; do
        case "$depends" in *"$needed"*) ;; *) fail "$package: Depends lacks $needed: $depends" ;; esac
      done
      ;;
    *)
      case ", $depends," in *", qzproducergev (= $version),"*) ;; *) fail "$package: Depends lacks qzproducergev (= $version): $depends" ;; esac
      case $depends in *libaravis-0.8-0*) ;; *) fail "$package: Depends lacks libaravis-0.8-0: $depends" ;; esac
      ;;
  esac
done

# Folders 0755, files 0644, programs 0755, whatever the packager's umask.
for archive in $(for package in $packages; do echo "$out/${package}_${version}_$arch.deb"; done) "$tgz"; do
  case $archive in *.deb) entries=$(dpkg-deb -c "$archive") ;; *) entries=$(tar -tzvf "$archive") ;; esac
  odd=$(printf '%s\n' "$entries" | awk '$1 !~ /^(drwxr-xr-x|-rw-r--r--|-rwxr-xr-x)$/')
  [ -z "$odd" ] || fail "$(basename "$archive") has entries of unusual modes:
$odd"
done
tgz_files=$(tar -tzvf "$tgz" | listing)
[ "$tgz_files" = "$(printf '%s' "$all_files" | LC_ALL=C sort)" ] || fail "the .tar.gz holds:
$tgz_files"
binaries=$(printf '%s' "$all_files" | grep -E '^usr/bin/|\.so$|\.cti$')
debug_files=$(tar -tzf "$debug_tgz" | LC_ALL=C sort)
[ "$debug_files" = "$(printf 'usr/lib/debug/%s.debug\n' $binaries | LC_ALL=C sort)" ] || fail "the debug archive holds:
$debug_files"

root=$scratch/root
for package in $packages; do dpkg -x "$out/${package}_${version}_$arch.deb" "$root"; done
for binary in $binaries; do
  case $("$readelf" -S -W "$root/$binary") in *.debug_info*) fail "$binary keeps its debug information" ;; esac
done

gentl=usr/lib/$multiarch/genicam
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
echo "package-test: $(echo $expected_debs), $(basename "$tgz") and the debug archive checked, extracted, listed and grabbed"
