#!/usr/bin/env bash
# Builds a demo of the programs and runs it in examples/, with no
# adapter and no root:
#
#   scripts/demo.sh            the tool provisions a simulated device on a
#                              pseudo-terminal, which is pulled out and
#                              plugged in again
#   scripts/demo.sh station    the provisioning station serves three
#                              simulated devices plugged in one after
#                              another, each a unit of a lot with its own
#                              values, one of which never answers, and
#                              shows its results file
#
# Each ends by itself after its scene (Ctrl-C ends it sooner).
set -euo pipefail
cd "$(dirname "$0")/.."
case ${1:-} in
  "") demo=provision_demo ;;
  station) demo=station_demo ;;
  *) echo "usage: $0 [station]" >&2; exit 2 ;;
esac
scripts/install-deps.sh cmake ninja-build g++
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DPROVISION_TESTS=OFF >/dev/null
cmake --build build/release -j "$(nproc)" --target "$demo"
cd examples
exec ../build/release/demo/"$demo" config.toml
