#!/usr/bin/env bash
# Installs from Debian's packages what the build, the tests, the Windows and
# arm64 cross builds, the benchmarks, the fuzz targets and the release
# packages need (the tests against a real kernel: QEMU, busybox, the usbredir
# parser, cpio, and the libraries that the guest's udev links; the kernel and
# udev themselves are fetched by tests/kernel/fetch_guest.sh and never
# installed), or only the packages named as arguments. As root it runs
# apt-get itself; otherwise it prints the one command to run.
#
#   scripts/install-deps.sh [PACKAGE...]
set -euo pipefail
packages=(
  cmake ninja-build g++ pkg-config
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  clang-19 libclang-rt-19-dev nlohmann-json3-dev clang-format
  g++-mingw-w64-x86-64-posix wine64 xvfb xdotool
  unicode-data python3 socat tmux
  libtomlplusplus-dev
  dpkg-dev file fakeroot
  qemu-system-x86 busybox-static libusbredirparser-dev cpio
  libacl1 libblkid1 libcap2 libkmod2 libselinux1 libssl3
  g++-aarch64-linux-gnu qemu-user
  lintian man-db devscripts systemd
  osslsigncode openssl softhsm2 libengine-pkcs11-openssl gnupg
  postgresql unixodbc unixodbc-dev odbc-postgresql libodbc2
)
# devscripts only for hardening-check, which Debian 12 ships in no smaller
# package; without its recommendations it adds little to lintian's Perl.
# systemd for systemd-analyze, which checks the station's example unit.
# tmux is the terminal in which the station's board is read back.
# libengine-pkcs11-openssl lets osslsigncode sign with a key on a token
# (PKCS#11); softhsm2 is the token that the signing test makes; gnupg signs
# SHA256SUMS.
# The ledger's tests start a PostgreSQL server of their own (postgresql) and
# reach it through unixODBC and the PostgreSQL project's driver, which
# registers itself as "PostgreSQL Unicode"; Wine's odbc32 hands every call to
# the host's libodbc.so.2 (libodbc2), so the Windows build's tests take the
# same way.
if [ $# -gt 0 ]; then packages=("$@"); fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
cmd="apt-get update && DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends ${missing[*]}"
if [ "$(id -u)" -eq 0 ]; then
  echo "installing: ${missing[*]}" >&2
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
else
  echo "missing packages; run as root:" >&2
  echo "  sudo sh -c '$cmd'" >&2
  exit 1
fi
