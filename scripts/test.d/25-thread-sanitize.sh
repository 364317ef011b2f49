#!/usr/bin/env bash
# The tests that run the POSIX services with their worker threads (the host
# services, the work done ahead, the host faults and limits, and whole runs on
# real trees; the progress display, which a thread of its own pushes out),
# with the tool, the core library and the tests built under
# ThreadSanitizer. The workers run as they ship: nothing is switched off for
# it. Any report fails the test that caused it.
set -euo pipefail
cd "$(dirname "$0")/../.."

export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1

jobs=$(nproc)
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTORVEX_SANITIZE_THREADS=ON >/dev/null
cmake --build build-tsan -j "$jobs"
ctest --test-dir build-tsan --output-on-failure --no-tests=error -j "$jobs" \
  -R '^(posix_|ahead_|open_|faults/posix_host_fault|scan_e2e|host_limit|rows/host_refusal|host_fault|stream\.|Driver\.)'
