#!/usr/bin/env bash
# Sets up a fresh machine, builds the native preset and grabs frames from the
# virtual camera through the producer:
#   the producer's identity, interfaces and devices (gentl-grab list), then
#   30 frames written as PNG files into ./frames/.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

bash scripts/install-deps.sh default
cmake --preset default
cmake --build --preset default --target QzProducerGEV QzCameraControl gentl-grab

# gentl-grab finds the producer beside itself, and the producer its camera
# library beside itself.
mkdir -p "$root/frames"
cd build/default/bin
./gentl-grab list
./gentl-grab grab --count 30 --out "$root/frames"
echo "PNG frames of the virtual camera are in $root/frames/"
