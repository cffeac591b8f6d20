#!/usr/bin/env bash
# Builds the release packages twice, from two clones of this repository's
# last commit in two different folders, and compares the binaries and every
# package byte for byte. Exits non-zero on any difference.
#
# Both clones lie on one file system. The .deb is the same only between
# builds on the same kind of file system: CPack writes into its control file
# an Installed-Size that adds up the sizes the file system reports for the
# staged folders as well as the files (4 KiB a folder on ext4, less on tmpfs
# or btrfs), and offers no way to set it. Everything else, the binaries, the
# tarball and the zip, is the same on any file system, given the same
# Debian toolchain.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && git rev-parse --show-toplevel)
"$repo/scripts/install-deps.sh"

work=$(mktemp -d "${TMPDIR:-/tmp}/provision-reproducible.XXXXXX")
trap 'rm -rf "$work"' EXIT
# Folders of different names and depths, so that a build path that leaks
# into a file shows up as a difference.
first=$work/a
second=$work/second-build/of/provision
for dir in "$first" "$second"; do
  git clone -q "$repo" "$dir"
  echo "== package build in $dir"
  start=$SECONDS
  "$dir/scripts/package.sh" >"$dir.log" 2>&1 || { tail -n 40 "$dir.log"; exit 1; }
  echo "   took $((SECONDS - start)) s"
done

# The binaries as built, and the packages. The packages hold the stripped
# binaries, so they are compared as well through them.
files=(build/package-linux/provision build/package-windows/provision.exe)
for f in "$first"/dist/*; do
  files+=("dist/$(basename "$f")")
done

different=0
for f in "${files[@]}"; do
  if cmp -s "$first/$f" "$second/$f"; then
    echo "identical: $f ($(sha256sum <"$first/$f" | cut -c1-16)...)"
  else
    echo "DIFFERENT: $f" >&2
    cmp "$first/$f" "$second/$f" >&2 || true
    different=1
  fi
done
[ -z "$(ls -A "$second/dist" | grep -vxF -f <(ls -A "$first/dist"))" ] || {
  echo "DIFFERENT: the second build made other packages" >&2
  different=1
}
if [ "$different" -ne 0 ]; then
  echo "the two builds differ" >&2
  exit 1
fi
echo "the two builds are byte-identical ($SECONDS s in all)"
