#!/bin/sh
# Unpacks each archive as it would be unpacked at / on a board, into a
# scratch root whose system folders (the root itself among them) exist with
# mode 0755, and checks that they keep it: no entry may be / or ./, climb out
# with .., or belong to anyone but root.
#   unpack-check.sh <multiarch> ARCHIVE...
set -eu
multiarch=$1
shift
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "unpack-check: $*" >&2; exit 1; }

folders=". etc etc/profile.d usr usr/bin usr/include usr/lib usr/lib/$multiarch usr/lib/debug
usr/lib/debug/usr usr/share usr/share/doc usr/share/man usr/share/man/man1"
for archive in "$@"; do
  name=$(basename "$archive")
  tar -tzf "$archive" > "$scratch/names" || fail "$name: cannot list"
  while IFS= read -r entry; do
    case $entry in
      . | ./ | / | /* | ../* | */../* | *'/..' | '..') fail "$name: unsafe entry '$entry'" ;;
    esac
  done < "$scratch/names"
  owners=$(tar -tvzf "$archive" --numeric-owner | awk '$2 != "0/0" { print $2, $6 }')
  [ -z "$owners" ] || fail "$name: entries not owned by root: $owners"

  root=$scratch/root
  rm -rf "$root"
  for folder in $folders; do mkdir -p "$root/$folder"; done
  for folder in $folders; do chmod 0755 "$root/$folder"; done
  tar --no-same-owner -C "$root" -xzf "$archive" || fail "$name: cannot unpack"
  for folder in $folders; do
    mode=$(stat -c %a "$root/$folder")
    [ "$mode" = 755 ] || fail "$name: unpacking makes /$folder mode $mode"
  done
  echo "unpack-check: $name leaves the system folders as they were"
done
