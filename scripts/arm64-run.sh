#!/usr/bin/env bash
# Runs an arm64 Linux executable under user-mode QEMU, with the arm64 C
# library of Debian's cross compiler as its root for the loader and shared
# libraries; CMake uses it as the emulator for the cross-built tests. QEMU is
# called by name, so no binfmt registration is needed.
exec qemu-aarch64 -L /usr/aarch64-linux-gnu "$@"
