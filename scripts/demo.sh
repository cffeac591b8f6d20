#!/usr/bin/env bash
# Builds the tool and its demo and runs the demo in examples/: the tool's own
# code provisions a simulated device on a pseudo-terminal, with no adapter
# and no root. It ends by itself after the scene (Ctrl-C ends it sooner).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh cmake ninja-build g++
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DPROVISION_TESTS=OFF >/dev/null
cmake --build build/release -j "$(nproc)" --target provision provision_demo
cd examples
exec ../build/release/demo/provision_demo config.toml
