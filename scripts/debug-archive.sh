#!/bin/sh
# Packs the debug files that the install step put under ROOT (ROOT standing
# for /, so ROOT/usr/lib/debug/...) into a .tar.gz meant to be unpacked at /.
# Only the files are stored, owned by root, without the ./ prefix: no entry
# for / or any folder, so unpacking leaves the mode and owner of existing
# folders as they are and creates missing ones as tar does for any file.
#   debug-archive.sh ROOT ARCHIVE
set -eu
root=$1 archive=$2
list=$(mktemp)
trap 'rm -f "$list"' EXIT
(cd "$root" && find . -type f | sed 's|^\./||' | LC_ALL=C sort) > "$list"
[ -s "$list" ] || { echo "debug-archive: no files under $root" >&2; exit 1; }
tar -C "$root" --no-recursion --owner=0 --group=0 --numeric-owner --mode=u+rw,go+r,go-w \
  -czf "$archive" -T "$list"
