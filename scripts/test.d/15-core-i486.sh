#!/usr/bin/env bash
# The core (base/, run/, tree/, image/) as a host without threads, clocks or
# an exception runtime takes it: every file compiles for a 32-bit i486
# without exceptions, with the way of ending a run that exits the process in
# place of the one that unwinds. It compiles only; nothing is linked. Beside
# it, no file of the core includes a header of threads, clocks or the host
# system, nor tests which host it is built for: those are the host's, in
# platform/. And no file of the program includes a header from a folder that
# stands above its own.
set -euo pipefail
cd "$(dirname "$0")/../.."

failures=0
banned='thread|mutex|condition_variable|shared_mutex|future|atomic|semaphore|stop_token|chrono|ctime|time\.h|[A-Za-z0-9_/]+\.h'
while IFS= read -r found; do
  echo "FAIL: a thread, clock or system header in the core: $found" >&2
  failures=$((failures + 1))
done < <(grep -HnE "^[[:space:]]*#[[:space:]]*include[[:space:]]*<($banned)>" base/*.cpp base/*.h run/*.cpp run/*.h tree/*.cpp tree/*.h image/*.cpp image/*.h || true)
# What the core must know of its host it asks of platform/host_build.h.
while IFS= read -r found; do
  echo "FAIL: a test for the host in the core: $found" >&2
  failures=$((failures + 1))
done < <(grep -HnE "^[[:space:]]*#[[:space:]]*(if|ifdef|ifndef|elif)\b" base/*.cpp base/*.h run/*.cpp run/*.h tree/*.cpp tree/*.h image/*.cpp image/*.h || true)

# The folders from the lowest up: platform/ itself holds the seam; base/
# what every pass shares, the format's own rules among it; the hosts (the
# in-memory one of the tests among them) stand on both; then the source tree, the image writer, the driver and the
# command line, the checker and the stager.
declare -A height=([platform]=0 [base]=1 [platform/listing]=2 [platform/memory]=2 [platform/posix]=2 [platform/win32]=2
                   [platform/dos]=2 [platform/dos/runtime]=2 [tree]=3 [image]=4 [run]=5 [check]=6 [stage]=7)
for folder in "${!height[@]}"; do
  for source in "$folder"/*.cpp "$folder"/*.h; do
    [[ -e $source ]] || continue
    while IFS= read -r header; do
      below=$(dirname "$header")
      if [[ -z ${height[$below]+set} ]] || ((height[$below] > height[$folder])); then
        echo "FAIL: $source includes $header, from a folder above its own" >&2
        failures=$((failures + 1))
      fi
    done < <(sed -nE 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"([^"]+)".*/\1/p' "$source")
  done
done

version=$(sed -n 's/^project(torvex VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
flags=(-std=c++20 -m32 -march=i486 -fno-exceptions -fcf-protection=none
       -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-sign-conversion -Werror
       -I. "-DTORVEX_VERSION=\"$version\"")
count=0
for source in base/*.cpp run/*.cpp tree/*.cpp image/*.cpp; do
  [[ $source == run/end_unwinding.cpp ]] && continue
  clang++-14 "${flags[@]}" -c "$source" -o /dev/null || { echo "FAIL: $source" >&2; failures=$((failures + 1)); }
  count=$((count + 1))
done
((failures == 0)) || exit 1
echo "-- $count files of the core compile for i486 without exceptions"
