#!/usr/bin/env bash
# Runs a Windows executable under Wine in the project's prefix; CMake uses it
# as the emulator for the cross-built tests.
here=$(cd "$(dirname "$0")" && pwd)
. "$here/wine-prefix.sh"
exec /usr/lib/wine/wine64 "$@"
