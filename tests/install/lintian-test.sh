#!/bin/sh
# Builds the .debs with cpack and runs lintian on each: no package may have
# an error. Exits 77 (skipped) when lintian is not installed.
#   lintian-test.sh <cpack> <build folder>
set -eu
cpack=$1 build=$2
if ! command -v lintian > /dev/null; then
  echo "lintian-test: skipped: lintian is not installed (Debian package lintian)"
  exit 77
fi
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
(cd "$build" && QZ_DEBUG_ROOT="$scratch/debug/usr" "$cpack" -G DEB -B "$scratch/out") > "$scratch/cpack.log" 2>&1 || {
  cat "$scratch/cpack.log"; echo "lintian-test: cpack failed" >&2; exit 1; }
status=0
for deb in "$scratch"/out/*.deb; do
  verdict=passes
  report=$(lintian --fail-on error "$deb" 2>&1) || { verdict="has errors"; status=1; }
  printf '%s\n' "$report" | grep -v '^running with root privileges' || true
  echo "lintian-test: $(basename "$deb") $verdict"
done
exit $status
