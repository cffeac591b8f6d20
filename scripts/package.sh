#!/usr/bin/env bash
# Builds the release packages: the Windows zip, the Linux tarball and the
# Debian package, gathered in dist/ with their SHA-256 sums in
# dist/SHA256SUMS. Each platform builds in a folder of its own, apart from
# the test presets' folders, without the tests.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

# The packers record file times; the last commit's time stands for them all,
# so that the same commit gives the same packages. Zip records local time.
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH=$(git log -1 --format=%ct 2>/dev/null || date +%s)
fi
export SOURCE_DATE_EPOCH TZ=UTC LC_ALL=C
umask 022

# The tarball and the zip record each file's owner: without root, fakeroot
# makes it root, as it is in the .deb and in a build as root.
cpack=(cpack)
[ "$(id -u)" -eq 0 ] || cpack=(fakeroot cpack)

jobs=$(nproc)
build() {
  local dir=$1
  shift
  # Only the tool: nor does CPack's install step build the rest first.
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPROVISION_TESTS=OFF \
    -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON "$@" >/dev/null
  cmake --build "$dir" -j "$jobs" --target provision
  rm -f "$dir"/provision[-_]*.{tar.gz,deb,zip}
  (cd "$dir" && "${cpack[@]}")
}
build build/package-linux
build build/package-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake

rm -rf dist
mkdir dist
cp build/package-linux/provision-*-linux-*.tar.gz build/package-linux/provision_*.deb \
   build/package-windows/provision-*-windows-*.zip dist/
(cd dist && sha256sum -- * > SHA256SUMS)
echo "packages in dist/:"
(cd dist && ls -l)
