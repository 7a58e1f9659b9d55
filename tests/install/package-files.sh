#!/bin/sh
# Prints the files that a package installs, one a line, relative to the
# install prefix (the profile snippet as etc/profile.d/..., which for the
# prefix /usr lies in /etc): the one table that the install and package
# tests check against.
#   package-files.sh <multiarch> PACKAGE
set -eu
multiarch=$1 package=$2
gentl=lib/$multiarch/genicam
case $package in
  qzproducergev)
    printf '%s\n' bin/gentl-grab etc/profile.d/qzproducergev.sh include/GenTL.h \
      "$gentl/QzProducerGEV.cti" "$gentl/libQzCameraControl.so" ;;
  qzproducergev-gige) echo "$gentl/libQzGigeBackend.so" ;;
  qzproducergev-genapi) echo "lib/$multiarch/qzproducergev/libQzGrabGenApi.so" ;;
  *) echo "package-files: unknown package '$package'" >&2; exit 2 ;;
esac
