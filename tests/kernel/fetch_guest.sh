#!/usr/bin/env bash
# Fetches what the test guest boots, from Debian's packages, into a cache:
# the kernel that linux-image-amd64 names, with the modules of the USB serial
# adapters, and udev. The packages are downloaded and unpacked (apt-get
# download, dpkg -x), never installed. Prints the cache's folders for this
# kernel and this udev, one a line: KERNEL_DIR then UDEV_DIR.
#
#   tests/kernel/fetch_guest.sh CACHE
#
# KERNEL_DIR holds vmlinux and modules/*.ko; UDEV_DIR the unpacked udev and
# libsystemd-shared packages. Runs started together wait for one another.
set -euo pipefail
cache=$(realpath -m "$1")
mkdir -p "$cache"
exec 9>"$cache/.lock"
flock 9

# The packages a name stands for today, as apt resolves it.
resolve() {
  apt-cache depends "$1" 2>/dev/null | awk -v want="$2" '$1 == "Depends:" && $2 ~ want { print $2; exit }'
}
kernel_package=$(resolve linux-image-amd64 '^linux-image-')
if [ -z "$kernel_package" ] && [ "$(id -u)" -eq 0 ]; then
  apt-get update -qq
  kernel_package=$(resolve linux-image-amd64 '^linux-image-')
fi
[ -n "$kernel_package" ] || { echo "fetch_guest: apt knows no linux-image-amd64; run apt-get update" >&2; exit 1; }
udev_version=$(apt-cache policy udev | awk '$1 == "Candidate:" { print $2 }')

# Downloads PACKAGE... into a scratch folder and unpacks them all into DEST.
unpack() {
  local dest=$1
  shift
  local scratch
  scratch=$(mktemp -d "$cache/download.XXXXXX")
  # apt's sandbox user cannot write into a folder of root's.
  chmod 755 "$scratch"
  if ! (cd "$scratch" && apt-get download -qq "$@" 2>/dev/null); then
    if [ "$(id -u)" -eq 0 ]; then
      apt-get update -qq
      (cd "$scratch" && apt-get download -qq "$@")
    else
      rm -rf "$scratch"
      echo "fetch_guest: apt-get download $* failed" >&2
      return 1
    fi
  fi
  mkdir -p "$scratch/root"
  for deb in "$scratch"/*.deb; do dpkg -x "$deb" "$scratch/root"; done
  rm -f "$scratch"/*.deb
  mv "$scratch/root" "$dest.partial"
  rm -rf "$scratch"
}

kernel_dir="$cache/$kernel_package"
if [ ! -f "$kernel_dir/vmlinux" ]; then
  echo "fetch_guest: fetching $kernel_package" >&2
  rm -rf "$kernel_dir.partial" "$kernel_dir"
  unpack "$kernel_dir" "$kernel_package"
  # Only the kernel and the modules that the guest loads are kept.
  tree="$kernel_dir.partial"
  mkdir -p "$kernel_dir/modules"
  for module in usb-common usbcore xhci-hcd xhci-pci usbserial ch341 ftdi_sio; do
    found=$(find "$tree/lib/modules" -name "$module.ko" -o -name "$module.ko.xz" | head -n 1)
    [ -n "$found" ] || { echo "fetch_guest: $kernel_package has no module $module" >&2; exit 1; }
    case "$found" in
      *.xz) xz -dc "$found" >"$kernel_dir/modules/$module.ko" ;;
      *) cp "$found" "$kernel_dir/modules/$module.ko" ;;
    esac
  done
  # The kernel unpacked: QEMU boots the ELF image through its PVH entry,
  # which spares the guest seconds of unpacking itself under emulation.
  python3 -c '
import lzma, sys
image = open(sys.argv[1], "rb").read()
start = image.find(b"\xfd7zXZ\x00")
elf = lzma.LZMADecompressor().decompress(image[start:]) if start >= 0 else b""
if not elf.startswith(b"\x7fELF"):
    sys.exit("fetch_guest: %s is not an xz-compressed kernel" % sys.argv[1])
open(sys.argv[2], "wb").write(elf)
' "$tree"/boot/vmlinuz-* "$kernel_dir/vmlinux.partial"
  rm -rf "$tree"
  mv "$kernel_dir/vmlinux.partial" "$kernel_dir/vmlinux"
fi

udev_dir="$cache/udev_$udev_version"
if [ ! -x "$udev_dir/bin/udevadm" ]; then
  echo "fetch_guest: fetching udev $udev_version" >&2
  rm -rf "$udev_dir.partial" "$udev_dir"
  unpack "$udev_dir" udev libsystemd-shared
  mv "$udev_dir.partial" "$udev_dir"
fi

echo "$kernel_dir"
echo "$udev_dir"
