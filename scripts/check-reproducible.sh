#!/usr/bin/env bash
# Builds the release packages twice, from two clones of this repository's
# last commit in two different folders, and compares the binaries and every
# package byte for byte. Exits non-zero on any difference.
#
# The first clone goes to /dev/shm where it can, so that the second, under
# TMPDIR, is built on another file system: a package that records what the
# file system reports (the order of a folder's files, a folder's size) shows
# up as a difference.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && git rev-parse --show-toplevel)
"$repo/scripts/install-deps.sh"
# A signature holds its own time: the builds compared are unsigned.
unset PROVISION_SIGN_PKCS12 PROVISION_SIGN_PASSWORD PROVISION_SIGN_TIMESTAMP_URL

work=$(mktemp -d "${TMPDIR:-/tmp}/provision-reproducible.XXXXXX")
other=$work
# A build takes about 25 MB; a container's /dev/shm may be as small as 64 MB.
if [ -d /dev/shm ] && [ -w /dev/shm ] &&
   [ "$(df -Pk /dev/shm | awk 'NR == 2 { print $4 }')" -ge 262144 ]; then
  other=$(mktemp -d /dev/shm/provision-reproducible.XXXXXX)
fi
trap 'rm -rf "$work" "$other"' EXIT
# Folders of different names and depths, so that a build path that leaks
# into a file shows up as a difference.
first=$other/a
second=$work/second-build/of/provision
for dir in "$first" "$second"; do
  git clone -q "$repo" "$dir"
  echo "== package build in $dir ($(stat -f -c %T "$dir"))"
  start=$SECONDS
  "$dir/scripts/package.sh" >"$dir.log" 2>&1 || { tail -n 40 "$dir.log"; exit 1; }
  echo "   took $((SECONDS - start)) s"
done

# The binaries as built, and the packages. The packages hold the stripped
# binaries, so they are compared as well through them.
files=()
for program in provision provision-station; do
  files+=(build/package-linux/$program build/package-linux-arm64/$program build/package-windows/$program.exe)
done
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
