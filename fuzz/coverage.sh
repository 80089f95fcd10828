#!/bin/bash
# Line coverage of the engine (code/) reached by each fuzz target's fixed CI run.
# Builds the fuzz lane once more with clang's source coverage, runs every ctest
# entry of it (the same runs, seed and input caps as CI) and prints, per target,
# the lines of code/ it covered. Needs clang-14, llvm-profdata-14 and llvm-cov-14.
#
#   fuzz/coverage.sh [build-dir] [target...]     (default build/fuzz-coverage, all)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/common.sh
build="${1:-build/fuzz-coverage}"
shift || true
flags="-fprofile-instr-generate -fcoverage-mapping"
cmake --preset fuzz -B "$build" -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" >/dev/null
cmake --build "$build" -j6 >/dev/null
profiles="$(realpath "$build")/coverage"
rm -rf "$profiles"
mkdir -p "$profiles"
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  mapfile -t targets < <(ctest --test-dir "$build" -N | sed -n 's/.*Test *#[0-9]*: fuzz\.//p')
fi
printf '%-12s %8s %8s %7s\n' target covered lines percent
for name in "${targets[@]}"; do
  LLVM_PROFILE_FILE="$profiles/$name-%p.profraw" ctest --test-dir "$build" -R "^fuzz\\.$name\$" >/dev/null
  llvm-profdata-14 merge -o "$profiles/$name.profdata" "$profiles/$name"-*.profraw
  # Only the engine's own sources (code/) count: not the targets, tools, tests or system headers.
  llvm-cov-14 report "$build/fuzz/fuzz_$name" -instr-profile="$profiles/$name.profdata" "$PWD/code" |
    awk -v name="$name" '$1 == "TOTAL" { lines = $8; missed = $9;
      printf "%-12s %8d %8d %7s\n", name, lines - missed, lines, $10 }'
done
