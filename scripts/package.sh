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
# The record: dist/BUILDINFO names what built the packages (the Debian
# release, the versions of the toolchain's packages, the commit and
# SOURCE_DATE_EPOCH), so that anyone can rebuild them and compare.
# SHA256SUMS lists it with the packages. When PROVISION_GPG_KEY names a key
# in the signer's GnuPG keyring, SHA256SUMS gets a detached, armoured
# signature, SHA256SUMS.asc.
#
# Signing: provision.exe and provision-station.exe are signed with
# Authenticode (SHA-256) before they are packed, with a key in one of:
#  - a PKCS#12 file: PROVISION_SIGN_PKCS12 names it;
#  - a token or HSM, through PKCS#11: PROVISION_SIGN_PKCS11_MODULE names the
#    module (the .so of the token's maker), PROVISION_SIGN_KEY_URI the key
#    (a pkcs11: URI) and PROVISION_SIGN_CERT the certificate file (PEM or
#    DER, with its chain).
# PROVISION_SIGN_PASSWORD holds the file's password or the token's PIN. It
# is kept out of every command line and out of the environment of the
# build: this script moves it to a file that only its user can read, which
# osslsigncode reads, and removes it when it ends. A signed build names its
# maker (PROVISION_MAINTAINER) and should be time-stamped by the RFC 3161
# server that PROVISION_SIGN_TIMESTAMP_URL names; without a time-stamp the
# signatures stop verifying when the certificate expires. Without a key the
# zip holds the exes as built, byte for byte.
set -euo pipefail
cd "$(dirname "$0")/.."
no_timestamp="warning: PROVISION_SIGN_TIMESTAMP_URL is not set: the signatures carry no time-stamp, and will stop verifying when the certificate expires"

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

fail() {
  echo "$*" >&2
  exit 1
}
# Checked before the long build rather than after it.
signer=
if [ -n "${PROVISION_SIGN_PKCS12:-}" ]; then
  [ -z "${PROVISION_SIGN_PKCS11_MODULE:-}${PROVISION_SIGN_KEY_URI:-}" ] ||
    fail "PROVISION_SIGN_PKCS12 and PROVISION_SIGN_PKCS11_MODULE are both set: sign with one key"
  [ -r "$PROVISION_SIGN_PKCS12" ] || fail "PROVISION_SIGN_PKCS12: cannot read $PROVISION_SIGN_PKCS12"
  [ -n "${PROVISION_SIGN_PASSWORD+set}" ] || fail "PROVISION_SIGN_PKCS12 is set, PROVISION_SIGN_PASSWORD is not"
  PROVISION_SIGN_PKCS12=$(realpath "$PROVISION_SIGN_PKCS12")
  export PROVISION_SIGN_PKCS12
  signer=$PROVISION_SIGN_PKCS12
elif [ -n "${PROVISION_SIGN_PKCS11_MODULE:-}${PROVISION_SIGN_KEY_URI:-}${PROVISION_SIGN_CERT:-}" ]; then
  uri=${PROVISION_SIGN_KEY_URI:-}
  module=${PROVISION_SIGN_PKCS11_MODULE:-}
  [ -n "$module" ] || fail "PROVISION_SIGN_PKCS11_MODULE is not set: name the token's PKCS#11 module"
  [ -r "$module" ] || fail "PROVISION_SIGN_PKCS11_MODULE: cannot read $module"
  [[ $uri == pkcs11:* ]] || fail "PROVISION_SIGN_KEY_URI is \"$uri\", not a pkcs11: URI naming the key"
  # pin-value would show the PIN to anyone who lists the processes.
  [[ $uri != *pin-value=* ]] ||
    fail "PROVISION_SIGN_KEY_URI holds the PIN (pin-value): give it in PROVISION_SIGN_PASSWORD or as pin-source=file:..."
  [ -n "${PROVISION_SIGN_CERT:-}" ] || fail "PROVISION_SIGN_CERT is not set: name the certificate of the token's key"
  [ -r "$PROVISION_SIGN_CERT" ] || fail "PROVISION_SIGN_CERT: cannot read $PROVISION_SIGN_CERT"
  [ -n "${PROVISION_SIGN_PASSWORD:-}" ] || [[ $uri == *pin-source=* ]] ||
    fail "PROVISION_SIGN_PASSWORD is not set: it holds the token's PIN"
  PROVISION_SIGN_PKCS11_MODULE=$(realpath "$module")
  PROVISION_SIGN_CERT=$(realpath "$PROVISION_SIGN_CERT")
  export PROVISION_SIGN_PKCS11_MODULE PROVISION_SIGN_KEY_URI PROVISION_SIGN_CERT
  signer=$PROVISION_SIGN_KEY_URI
fi
if [ -n "${PROVISION_GPG_KEY:-}" ]; then
  gpg --batch --list-secret-keys -- "$PROVISION_GPG_KEY" >/dev/null 2>&1 ||
    fail "PROVISION_GPG_KEY: no secret key \"$PROVISION_GPG_KEY\" in the keyring (gpg --list-secret-keys)"
fi
unset PROVISION_SIGN_PASSWORD_FILE
if [ -n "$signer" ]; then
  # A release that is signed names who made it.
  case ${PROVISION_MAINTAINER:-} in
    "") fail "a signed release names its maker: set PROVISION_MAINTAINER to \"Name <address>\" (the packages' maintainer)" ;;
    # The names kept for examples: the placeholder's, and what the README
    # shows.
    *[@.]example.org\>|*[@.]example.com\>|*[@.]example.net\>|*.example\>)
      fail "a signed release names its maker: PROVISION_MAINTAINER is \"$PROVISION_MAINTAINER\", an address that reaches nobody" ;;
  esac
  if [ -n "${PROVISION_SIGN_PASSWORD:-}" ]; then
    secrets=$(mktemp -d "${XDG_RUNTIME_DIR:-${TMPDIR:-/tmp}}/provision-sign.XXXXXX")
    # Removed however the script ends: a signal ends it through exit.
    trap 'rm -rf "$secrets"' EXIT
    trap 'exit 1' HUP INT TERM
    (umask 077 && printf '%s' "$PROVISION_SIGN_PASSWORD" >"$secrets/password")
    export PROVISION_SIGN_PASSWORD_FILE=$secrets/password
  fi
  unset PROVISION_SIGN_PASSWORD
  echo "provision.exe and provision-station.exe will be signed with $signer${PROVISION_SIGN_TIMESTAMP_URL:+, time-stamped by $PROVISION_SIGN_TIMESTAMP_URL}"
  [ -n "${PROVISION_SIGN_TIMESTAMP_URL:-}" ] || echo "$no_timestamp" >&2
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

# What built the packages: the same Debian release and package versions, the
# same commit and SOURCE_DATE_EPOCH give the same bytes.
buildinfo() {
  local name version commit
  echo "Debian: $(sed -n 's/^PRETTY_NAME="\{0,1\}\([^"]*\)"\{0,1\}$/\1/p' /etc/os-release)"
  echo "Debian version: $(cat /etc/debian_version 2>/dev/null || echo unknown)"
  echo "Architecture: $(dpkg --print-architecture)"
  commit=$(git rev-parse HEAD 2>/dev/null || echo unknown)
  [ -z "$(git status --porcelain --untracked-files=no 2>/dev/null)" ] || commit="$commit, with changes not committed"
  echo "Commit: $commit"
  echo "SOURCE_DATE_EPOCH: $SOURCE_DATE_EPOCH"
  echo "PROVISION_MAINTAINER: ${PROVISION_MAINTAINER:-(unset)}"
  echo "PROVISION_VENDOR: ${PROVISION_VENDOR:-(unset)}"
  echo "PROVISION_COPYRIGHT: ${PROVISION_COPYRIGHT:-(unset)}"
  echo "Platforms: ${platforms[*]}"
  echo "Packages:"
  # The compilers and linkers, the runtimes that they link in, and the
  # packers.
  for name in g++ g++-12 libstdc++-12-dev libc6-dev g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev \
              g++-aarch64-linux-gnu g++-12-aarch64-linux-gnu libc6-dev-arm64-cross binutils \
              binutils-mingw-w64-x86-64 binutils-aarch64-linux-gnu cmake ninja-build dpkg-dev fakeroot \
              osslsigncode; do
    version=$(dpkg-query -W -f='${Version}' "$name" 2>/dev/null) || version="not installed"
    echo " $name $version"
  done
}

mkdir -p "$dist"
rm -f "$dist"/provision[-_]* "$dist"/SHA256SUMS "$dist"/SHA256SUMS.asc "$dist"/BUILDINFO
cp "${packages[@]}" "$dist"/
buildinfo >"$dist"/BUILDINFO
(cd "$dist" && sha256sum -- BUILDINFO provision* > SHA256SUMS)
if [ -n "${PROVISION_GPG_KEY:-}" ]; then
  gpg --batch --yes --armor --detach-sign --local-user "$PROVISION_GPG_KEY" \
    --output "$dist"/SHA256SUMS.asc "$dist"/SHA256SUMS
  echo "SHA256SUMS signed with $PROVISION_GPG_KEY"
fi
echo "packages in $dist/:"
(cd "$dist" && ls -l)
if [ -n "$signer" ] && [ -z "${PROVISION_SIGN_TIMESTAMP_URL:-}" ]; then
  echo "$no_timestamp" >&2
fi
