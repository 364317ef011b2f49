#!/usr/bin/env bash
# The fuzz target: built with clang and libFuzzer under AddressSanitizer,
# UndefinedBehaviorSanitizer and leak checking, run once over the seed corpus
# in fuzz/corpus, then fuzzed for a bounded time. Any crash, sanitizer report,
# leak or failed check stops it, and the input is kept in build-fuzz/.
set -euo pipefail
cd "$(dirname "$0")/../.."

fuzz_seconds=${TORVEX_FUZZ_SECONDS:-60}
compiler=$(command -v clang++-14 || command -v clang++ || true)
if [[ -z $compiler ]]; then
  echo "clang++ is missing; install the packages in scripts/packages.txt" >&2
  exit 1
fi

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

CXX=$compiler cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTORVEX_FUZZ=ON -DTORVEX_TESTS=OFF >/dev/null
cmake --build build-fuzz -j "$(nproc)" --target run_fuzzer

fuzzer=build-fuzz/fuzz/run_fuzzer
echo "-- seed corpus"
"$fuzzer" -runs=0 -artifact_prefix=build-fuzz/ fuzz/corpus
echo "-- fuzzing for ${fuzz_seconds} s"
mkdir -p build-fuzz/corpus
# New inputs go to build-fuzz/corpus; the seeds in the repository stay as they are.
"$fuzzer" -max_total_time="$fuzz_seconds" -timeout=20 -rss_limit_mb=4096 -print_final_stats=1 \
  -artifact_prefix=build-fuzz/ build-fuzz/corpus fuzz/corpus
