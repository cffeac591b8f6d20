#!/usr/bin/env bash
# Builds the release packages twice, from two clones of this repository's
# last commit in two different folders, and compares the binaries and every
# package byte for byte. Exits non-zero on any difference.
#
# The first clone goes to /dev/shm where it can, so that the second, under
# TMPDIR, is built on another file system: a package that records what the
# file system reports (the order of a folder's files, a folder's size) shows
# up as a difference.
#
#   scripts/check-reproducible.sh [SIGNED]
#
# SIGNED (or PROVISION_SIGNED_BUILD) names a signed release to hold against
# the rebuild: its Windows zip, or its dist folder. Each signed exe is
# compared once its signature is removed (osslsigncode remove-signature),
# every other file of the zip and every other package as it is. A signature
# holds its own time, so only the exes' signatures may differ. The release
# must be of the commit checked out here.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && git rev-parse --show-toplevel)
signed=${1:-${PROVISION_SIGNED_BUILD:-}}
if [ -n "$signed" ]; then
  [ -e "$signed" ] || { echo "no signed release at $signed" >&2; exit 2; }
  signed=$(realpath "$signed")
fi
"$repo/scripts/install-deps.sh"
# The builds compared are unsigned, and of the project's own maker.
unset PROVISION_SIGN_PKCS12 PROVISION_SIGN_PKCS11_MODULE PROVISION_SIGN_KEY_URI PROVISION_SIGN_CERT \
  PROVISION_SIGN_PASSWORD PROVISION_SIGN_TIMESTAMP_URL PROVISION_GPG_KEY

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
[ -n "$signed" ] || exit 0

# The signed release against the rebuild. The maker that its BUILDINFO
# names is the one to give this script (PROVISION_MAINTAINER and the like in
# the environment), or the .debs and exes differ.
echo "== the signed release $signed"
if [ -d "$signed" ]; then
  releases=("$signed"/provision[-_]*)
  if [ -r "$signed/BUILDINFO" ] && ! grep -qx "Commit: $(git -C "$repo" rev-parse HEAD)" "$signed/BUILDINFO"; then
    echo "note: its BUILDINFO names another commit: $(grep '^Commit: ' "$signed/BUILDINFO")" >&2
  fi
  if [ -r "$signed/SHA256SUMS" ]; then
    (cd "$signed" && sha256sum --quiet -c SHA256SUMS) || { echo "DIFFERENT: its SHA256SUMS does not hold" >&2; exit 1; }
  fi
else
  releases=("$signed")
fi
unzipped=$work/signed
for release in "${releases[@]}"; do
  name=$(basename "$release")
  rebuilt=$first/dist/$name
  if [ ! -f "$rebuilt" ]; then
    echo "DIFFERENT: $name was not rebuilt (another version or commit?)" >&2
    different=1
  elif [[ $name != *.zip ]]; then
    if cmp -s "$release" "$rebuilt"; then
      echo "identical: $name"
    else
      echo "DIFFERENT: $name" >&2
      different=1
    fi
  else
    rm -rf "$unzipped" && mkdir -p "$unzipped/signed" "$unzipped/rebuilt"
    (cd "$unzipped/signed" && cmake -E tar xf "$release")
    (cd "$unzipped/rebuilt" && cmake -E tar xf "$rebuilt")
    listing() { (cd "$1" && find . -type f | LC_ALL=C sort); }
    if [ "$(listing "$unzipped/signed")" != "$(listing "$unzipped/rebuilt")" ]; then
      echo "DIFFERENT: $name holds other files than the rebuild" >&2
      different=1
      continue
    fi
    while read -r member; do
      mine=$unzipped/signed/$member
      if [[ $member == *.exe ]]; then
        osslsigncode remove-signature -in "$mine" -out "$mine.unsigned" >/dev/null 2>&1 ||
          { echo "DIFFERENT: $name: $member carries no signature to remove" >&2; different=1; continue; }
        mine=$mine.unsigned
      fi
      if cmp -s "$mine" "$unzipped/rebuilt/$member"; then
        echo "identical: $name: ${member#./}$([[ $member != *.exe ]] || echo ", its signature removed")"
      else
        echo "DIFFERENT: $name: ${member#./}" >&2
        different=1
      fi
    done < <(listing "$unzipped/rebuilt")
  fi
done
if [ "$different" -ne 0 ]; then
  echo "the signed release is not the rebuild" >&2
  exit 1
fi
echo "the signed release is the rebuild, but for its signatures"
