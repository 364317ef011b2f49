#!/usr/bin/env bash
# The fuzz targets, built with clang and libFuzzer under AddressSanitizer,
# UndefinedBehaviorSanitizer and leak checking: run_fuzzer (whole runs of the
# tool on trees made of the input), check_fuzzer (torvex-check on the input
# as an image) and tree_check_fuzzer (torvex-check on the tree a run's input
# makes, beside torvex on it; run_fuzzer's seeds are its seeds too). Each
# runs once over its seed corpus, then fuzzes for its share of a bounded
# time: half for the runs, a quarter for each check. Any crash, sanitizer
# report, leak or failed check stops it, and the input is kept in
# build-fuzz/.
set -euo pipefail
cd "$(dirname "$0")/../.."

fuzz_seconds=${TORVEX_FUZZ_SECONDS:-120}
compiler=$(command -v clang++-14 || command -v clang++ || true)
if [[ -z $compiler ]]; then
  echo "clang++ is missing; install the packages in scripts/packages.txt" >&2
  exit 1
fi

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

CXX=$compiler cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTORVEX_FUZZ=ON -DTORVEX_TESTS=OFF >/dev/null
cmake --build build-fuzz -j "$(nproc)" --target run_fuzzer check_fuzzer tree_check_fuzzer

# fuzz TARGET SEEDS SECONDS
fuzz() {
  local fuzzer=build-fuzz/fuzz/$1 seeds=$2 seconds=$3
  echo "-- $1: seed corpus"
  "$fuzzer" -runs=0 -artifact_prefix=build-fuzz/ "$seeds"
  echo "-- $1: fuzzing for ${seconds} s"
  # New inputs go to build-fuzz/; the seeds in the repository stay as they are.
  mkdir -p "build-fuzz/$1-corpus"
  "$fuzzer" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=4096 -print_final_stats=1 \
    -artifact_prefix=build-fuzz/ "build-fuzz/$1-corpus" "$seeds"
}

fuzz run_fuzzer fuzz/corpus $((fuzz_seconds / 2))
fuzz check_fuzzer fuzz/check_corpus $((fuzz_seconds / 4))
fuzz tree_check_fuzzer fuzz/corpus $((fuzz_seconds - fuzz_seconds / 2 - fuzz_seconds / 4))
