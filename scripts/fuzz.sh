#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each on its committed seeds
# for half the given number of seconds (default 60 in all): the configuration
# decoder's (seeds in fuzz/corpus, new inputs to build/fuzz/corpus, findings
# to build/fuzz/), then the lot reader's (fuzz/lot_corpus, build/fuzz/lot_corpus,
# findings to build/fuzz/lot-). Both run whatever the first finds; the status
# is a failure when either finds something.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
# libFuzzer takes a limit of 0 as none: each run gets a second at least.
config_seconds=$(((seconds + 1) / 2))
lot_seconds=$((seconds / 2))
[ "$lot_seconds" -ge 1 ] || lot_seconds=1

# Clang 19 from Debian: the oldest that libstdc++ offers std::expected to.
# The JSON library reads the configuration target's output back; nothing
# else uses it.
scripts/install-deps.sh clang-19 libclang-rt-19-dev nlohmann-json3-dev

cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++-19 \
  -DPROVISION_TESTS=OFF -DPROVISION_FUZZ=ON >/dev/null
cmake --build build/fuzz -j 2 --target config_fuzzer lot_fuzzer

# Without an explicit path the sanitizers fail to start the symbolizer, and
# a finding's stack shows bare addresses instead of source lines.
if [ -z "${ASAN_SYMBOLIZER_PATH:-}" ] && command -v llvm-symbolizer >/dev/null; then
  export ASAN_SYMBOLIZER_PATH="$(command -v llvm-symbolizer)"
fi

mkdir -p build/fuzz/corpus build/fuzz/lot_corpus
config_status=0
build/fuzz/fuzz/config_fuzzer build/fuzz/corpus fuzz/corpus -dict=fuzz/toml.dict \
  -max_total_time="$config_seconds" -timeout=5 -rss_limit_mb=2048 -max_len=8192 \
  -print_final_stats=1 -artifact_prefix=build/fuzz/ || config_status=$?
lot_status=0
build/fuzz/fuzz/lot_fuzzer build/fuzz/lot_corpus fuzz/lot_corpus -dict=fuzz/lot.dict \
  -max_total_time="$lot_seconds" -timeout=5 -rss_limit_mb=2048 -max_len=8192 \
  -print_final_stats=1 -artifact_prefix=build/fuzz/lot- || lot_status=$?

# Last, so that a log cut to its end still tells both.
outcome() { [ "$1" -eq 0 ] && echo "no finding" || echo "a finding (status $1)"; }
echo "config_fuzzer (${config_seconds} s): $(outcome "$config_status")"
echo "lot_fuzzer (${lot_seconds} s): $(outcome "$lot_status")"
[ "$config_status" -eq 0 ] && [ "$lot_status" -eq 0 ]
