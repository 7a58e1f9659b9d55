#!/usr/bin/env bash
# Builds the .deb packages (qzproducergev and, where built, -gige and
# -genapi) and the .tar.gz of each named preset's target architecture into
# dist/: default (the host, amd64), armhf and i686 (i386).
# Installs what the builds need first. The binaries' debug information goes
# into a separate archive per architecture, dist/qzproducergev-debug_*.tar.gz.
#
#   scripts/package.sh              default, armhf and i686
#   scripts/package.sh PRESET...    only the named presets
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
presets=("$@")
if [ ${#presets[@]} -eq 0 ]; then
  presets=(default armhf i686)
fi
declare -A debian_arch=([armhf]=armhf [i686]=i386)
for preset in "${presets[@]}"; do
  case "$preset" in
    default|armhf|i686) ;;
    *) echo "package: unknown preset '$preset' (known: default armhf i686)" >&2; exit 2 ;;
  esac
done

bash scripts/install-deps.sh "${presets[@]}"
mkdir -p dist
for preset in "${presets[@]}"; do
  echo "==== packages of preset $preset ===="
  arch=${debian_arch[$preset]:-$(dpkg --print-architecture)}
  cmake --preset "$preset"
  cmake --build --preset "$preset" --target qz-packaged
  debug=$(mktemp -d)
  # dpkg-shlibdeps looks for the target's libraries in its multiarch folders.
  (cd "build/$preset" && DEB_HOST_ARCH=$arch QZ_DEBUG_ROOT=$debug/usr cpack -B "$root/dist")
  version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "build/$preset/CMakeCache.txt")
  sh scripts/debug-archive.sh "$debug" "dist/qzproducergev-debug_${version}_${arch}.tar.gz"
  rm -rf "$debug" dist/_CPack_Packages
done
echo
echo "package: built in dist/:"
ls -1 dist
