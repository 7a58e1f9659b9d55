#!/bin/sh
# Prints the files that a package installs, one a line, relative to the
# install prefix (the profile snippet as etc/profile.d/..., which for the
# prefix /usr lies in /etc): the one table that the install and package
# tests check against.
#   package-files.sh <multiarch> PACKAGE [PART...]   (parts of the build: manpage)
set -eu
multiarch=$1 package=$2
shift 2
manpage=
for part in "$@"; do [ "$part" != manpage ] || manpage=manpage; done
gentl=lib/$multiarch/genicam
case $package in
  qzproducergev)
    printf '%s\n' bin/gentl-grab etc/profile.d/qzproducergev.sh include/qzproducergev/GenTL.h \
      "$gentl/QzProducerGEV.cti" "$gentl/libQzCameraControl.so"
    [ "$manpage" != manpage ] || echo share/man/man1/gentl-grab.1.gz ;;
  qzproducergev-gige) echo "$gentl/libQzGigeBackend.so" ;;
  qzproducergev-genapi) echo "lib/$multiarch/qzproducergev/libQzGrabGenApi.so" ;;
  qzproducergev-serve) echo "lib/$multiarch/qzproducergev/libQzGrabServe.so" ;;
  *) echo "package-files: unknown package '$package'" >&2; exit 2 ;;
esac
printf '%s\n' "share/doc/$package/copyright" "share/doc/$package/changelog.gz"
