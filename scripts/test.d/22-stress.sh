#!/usr/bin/env bash
# The whole runs through the POSIX services with their workers, many times
# in a row on 1, 2, 4 and 8 of the processors this script may use, built
# under AddressSanitizer and UndefinedBehaviorSanitizer (the build of
# 20-sanitize): each image must come out byte for byte as the run without
# workers makes it, and nothing may be left open. This is for what
# ThreadSanitizer cannot follow: who owns a descriptor number.
set -euo pipefail
cd "$(dirname "$0")/../.."

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:strict_string_checks=1:detect_stack_use_after_return=1:check_initialization_order=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TORVEX_STRESS_ROUNDS=${TORVEX_STRESS_ROUNDS:-40}

jobs=$(nproc)
cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTORVEX_SANITIZE=ON >/dev/null
cmake --build build-sanitize -j "$jobs"

read -r -a cpus <<<"$(python3 -c 'import os; print(*sorted(os.sched_getaffinity(0)))')"
for count in 1 2 4 8; do
  if ((count > ${#cpus[@]})); then
    echo "-- only ${#cpus[@]} processors: no run on $count"
    continue
  fi
  list=$(IFS=,; echo "${cpus[*]:0:count}")
  echo "-- $count processors ($list)"
  taskset -c "$list" build-sanitize/tests/torvex_tests --gtest_brief=1 --gtest_repeat=3 \
    --gtest_filter='posix_stress.*:posix_ahead_runs.*:faults/posix_host_fault.*:kernel_copy_runs.*'
done
