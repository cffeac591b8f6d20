#!/usr/bin/env bash
# Builds the tool and runs it in examples/, where config.toml lives.
# The tool waits for the device's adapter; stop it with Ctrl-C.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh cmake ninja-build g++
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DPROVISION_TESTS=OFF >/dev/null
cmake --build build/release -j "$(nproc)"
cd examples
exec ../build/release/provision
