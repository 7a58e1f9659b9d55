#!/usr/bin/env bash
# Sets up a fresh machine with only what the demo needs, builds the producer,
# the camera library and gentl-grab (in build/demo, apart from the test
# presets' build folders) and grabs frames from the virtual camera:
#   the producer's identity, interfaces and devices (gentl-grab list),
#   the camera's features by name (gentl-grab features), then
#   30 frames written as PNG files into ./frames/.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

bash scripts/install-deps.sh demo
cmake -S . -B build/demo -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQZ_BUILD_TESTS=OFF
cmake --build build/demo -j"$(nproc)" --target QzProducerGEV QzCameraControl gentl-grab

# gentl-grab finds the producer beside itself, and the producer its camera
# library beside itself.
mkdir -p "$root/frames"
cd build/demo/bin
./gentl-grab list
./gentl-grab features 0
# Frames of this demo replace those of an earlier one.
./gentl-grab grab --count 30 --out "$root/frames" --overwrite
echo "PNG frames of the virtual camera are in $root/frames/"
echo "To build and run the tests: bash scripts/test-all.sh default (or any preset)"
echo "For a live view in the browser: build/demo/bin/gentl-grab serve, then open http://127.0.0.1:8080/"
