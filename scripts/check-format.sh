#!/usr/bin/env bash
# Checks that the C++ sources are laid out as .clang-format says, naming
# every place that is not; with --fix, lays them out so.
#
#   scripts/check-format.sh [--fix]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh clang-format
mapfile -t files < <(git ls-files '*.cpp' '*.h' | grep -E '^(src|demo|fuzz|bench|tests)/')
if [ "${1:-}" = --fix ]; then
  clang-format -i "${files[@]}"
else
  clang-format --dry-run -Werror "${files[@]}"
  echo "${#files[@]} files laid out as .clang-format says"
fi
