#!/usr/bin/env bash
# Builds and runs every test: natively, the tool against a real kernel in
# QEMU (in the native build's folder), under AddressSanitizer and
# UndefinedBehaviorSanitizer, the Windows build under Wine and the arm64
# build under QEMU.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

# The persistent wineservers that the Windows tests start go when we do.
stop_wine() {
  for prefix in build/wineprefix build/wineprefix-adapter build/wineprefix-console; do
    WINEPREFIX=$PWD/$prefix /usr/lib/wine/wineserver -k >/dev/null 2>&1 || true
  done
}
trap stop_wine EXIT

jobs=$(nproc)
for preset in linux linux-kernel linux-asan windows linux-arm64; do
  echo "== $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs"
done
