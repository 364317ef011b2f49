#!/usr/bin/env bash
# The whole runs through the POSIX services with their workers, many times
# in a row on 1, 2, 4 and 8 of the processors this script may use, built
# under AddressSanitizer and UndefinedBehaviorSanitizer (the build of
# 20-sanitize): each image must come out byte for byte as the run without
# workers makes it, and nothing may be left open, nor by a torvex-stage run
# that stops partway. This is for what ThreadSanitizer cannot follow: who
# owns a descriptor number. Then torvex-stage on large trees: at ulimit -n
# 20, and on more directories than torvex takes.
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
    --gtest_filter='posix_stress.*:posix_ahead_runs.*:faults/posix_host_fault.*:kernel_copy_runs.*:posix_stage_faults*'
done

# torvex-stage keeps a limit of 20 open files with its workers on, linking
# and copying, on /usr/include and on 500 directories of ten 50 KB files,
# each stage checked clean.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
python3 - "$scratch/wide" <<'PY'
import os, sys
for d in range(500):
    os.makedirs(f"{sys.argv[1]}/D{d}")
    for f in range(10):
        with open(f"{sys.argv[1]}/D{d}/F{f}", "wb") as out:
            out.write(bytes([d % 251, f]) * (25 * 1024))
PY
trees=("$scratch/wide")
[[ -d /usr/include ]] && trees+=(/usr/include)
for tree in "${trees[@]}"; do
  for copy in "" -c; do
    rm -rf "$scratch/stage"
    echo "-- torvex-stage $copy $tree at ulimit -n 20"
    status=0
    (ulimit -n 20; build/torvex-stage $copy "$tree" "$scratch/stage" >"$scratch/out" 2>"$scratch/err") || status=$?
    if ((status > 1)) || [[ -s "$scratch/err" ]]; then
      cat "$scratch/err"
      exit 1
    fi
    tail -n 1 "$scratch/out"
    build/torvex-check "$scratch/stage" >/dev/null
  done
done

# A source of more directories than torvex's path tables number gets
# torvex's own message from the stage, the one torvex-check gives for the
# stage, and status 1.
rm -rf "$scratch/many" "$scratch/stage"
python3 -c 'import os, sys
for i in range(65535): os.makedirs(f"{sys.argv[1]}/D{i // 256}/E{i % 256}" if i >= 255 else f"{sys.argv[1]}/D{i}", exist_ok=True)' "$scratch/many"
echo "-- torvex-stage on $(find "$scratch/many" -type d | wc -l) directories"
status=0
build/torvex-stage "$scratch/many" "$scratch/stage" >"$scratch/out" 2>&1 || status=$?
refusal="$scratch/stage: Too many directories: the path tables can number at most 65535"
checked=$(build/torvex-check "$scratch/stage" || true)
if ((status != 1)) || ! grep -qxF "$refusal" "$scratch/out" || ! grep -qxF "$refusal" <<<"$checked"; then
  echo "status $status"
  tail -n 3 "$scratch/out"
  exit 1
fi
tail -n 1 "$scratch/out"
