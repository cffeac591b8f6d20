#!/usr/bin/env bash
# Builds the libFuzzer target with clang and runs it on the committed seeds for
# the given number of seconds (default 60). New inputs go to
# build/fuzz/corpus, findings to build/fuzz/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}

# Clang 19 from Debian: the oldest that libstdc++ offers std::expected to.
# The JSON library reads the target's output back; nothing else uses it.
scripts/install-deps.sh clang-19 libclang-rt-19-dev nlohmann-json3-dev

cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++-19 \
  -DPROVISION_TESTS=OFF -DPROVISION_FUZZ=ON >/dev/null
cmake --build build/fuzz -j 2 --target config_fuzzer

# Without an explicit path the sanitizers fail to start the symbolizer, and
# a finding's stack shows bare addresses instead of source lines.
if [ -z "${ASAN_SYMBOLIZER_PATH:-}" ] && command -v llvm-symbolizer >/dev/null; then
  export ASAN_SYMBOLIZER_PATH="$(command -v llvm-symbolizer)"
fi

mkdir -p build/fuzz/corpus
exec build/fuzz/fuzz/config_fuzzer build/fuzz/corpus fuzz/corpus -dict=fuzz/toml.dict \
  -max_total_time="$seconds" -timeout=5 -rss_limit_mb=2048 -max_len=8192 \
  -print_final_stats=1 -artifact_prefix=build/fuzz/
