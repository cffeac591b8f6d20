#!/usr/bin/env bash
# Builds the release packages: the Windows zip, and a tarball and a Debian
# package for Linux on x86-64 and on arm64, gathered in dist/ with their
# SHA-256 sums in dist/SHA256SUMS. Each platform builds in a folder of its
# own, apart from the test presets' folders, without the tests.
#
#   scripts/package.sh [--dist DIR] [windows] [linux-x86_64] [linux-arm64]
#
# Without platforms it builds all three; --dist gathers the packages in DIR
# instead of dist/. Packages of an earlier run there are removed first.
#
# The maker: PROVISION_MAINTAINER ("Name <address>", the .deb's maintainer
# and the copyright file's contact), PROVISION_VENDOR (the exes' company) and
# PROVISION_COPYRIGHT (the holder in the exes' copyright line). Each unset
# one keeps the project's placeholder, and the packages are those of a build
# without them, byte for byte.
#
# Signing: when PROVISION_SIGN_PKCS12 names a PKCS#12 file with a
# code-signing certificate and its key, and PROVISION_SIGN_PASSWORD holds its
# password, provision.exe and provision-station.exe are signed with
# Authenticode (SHA-256) before they are packed, and time-stamped by the RFC
# 3161 server that PROVISION_SIGN_TIMESTAMP_URL names, if set. Without them
# the zip holds the exes as built, byte for byte.
set -euo pipefail
cd "$(dirname "$0")/.."

dist=dist
platforms=()
while [ $# -gt 0 ]; do
  case $1 in
    --dist) dist=${2:?--dist needs a folder}; shift 2 ;;
    windows|linux-x86_64|linux-arm64) platforms+=("$1"); shift ;;
    *) echo "usage: $0 [--dist DIR] [windows] [linux-x86_64] [linux-arm64]" >&2; exit 2 ;;
  esac
done
[ ${#platforms[@]} -gt 0 ] || platforms=(windows linux-x86_64 linux-arm64)

scripts/install-deps.sh

if [ -n "${PROVISION_SIGN_PKCS12:-}" ]; then
  # Checked before the long build rather than after it.
  [ -r "$PROVISION_SIGN_PKCS12" ] || { echo "PROVISION_SIGN_PKCS12: cannot read $PROVISION_SIGN_PKCS12" >&2; exit 1; }
  [ -n "${PROVISION_SIGN_PASSWORD+set}" ] || { echo "PROVISION_SIGN_PKCS12 is set, PROVISION_SIGN_PASSWORD is not" >&2; exit 1; }
  PROVISION_SIGN_PKCS12=$(realpath "$PROVISION_SIGN_PKCS12")
  export PROVISION_SIGN_PKCS12
  echo "provision.exe and provision-station.exe will be signed with $PROVISION_SIGN_PKCS12${PROVISION_SIGN_TIMESTAMP_URL:+, time-stamped by $PROVISION_SIGN_TIMESTAMP_URL}"
fi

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

# Set on the command line each time, or removed from the build folder's
# cache, so that a build never keeps the maker of an earlier one.
identity=()
for setting in PROVISION_MAINTAINER PROVISION_VENDOR PROVISION_COPYRIGHT; do
  if [ -n "${!setting:-}" ]; then
    identity+=("-D$setting=${!setting}")
  else
    identity+=("-U$setting")
  fi
done

jobs=$(nproc)
packages=()
build() {
  local dir=$1
  shift
  # Only the programs that ship: nor does CPack's install step build the
  # rest first.
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPROVISION_TESTS=OFF \
    -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON "${identity[@]}" "$@" >/dev/null
  cmake --build "$dir" -j "$jobs" --target provision provision-station
  rm -f "$dir"/provision[-_]*.{tar.gz,deb,zip}
  (cd "$dir" && "${cpack[@]}")
  packages+=("$dir"/provision[-_]*.{tar.gz,deb,zip})
}
shopt -s nullglob
for platform in "${platforms[@]}"; do
  case $platform in
    windows) build build/package-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake ;;
    linux-x86_64) build build/package-linux ;;
    linux-arm64) build build/package-linux-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake ;;
  esac
done

mkdir -p "$dist"
rm -f "$dist"/provision[-_]* "$dist"/SHA256SUMS
cp "${packages[@]}" "$dist"/
(cd "$dist" && sha256sum -- provision* > SHA256SUMS)
echo "packages in $dist/:"
(cd "$dist" && ls -l)
