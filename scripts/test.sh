#!/usr/bin/env bash
# Installs what is missing, then builds every lane and runs its tests:
#   dev   host build, warnings as errors
#   asan  AddressSanitizer + UndefinedBehaviorSanitizer
#   ppc   32-bit big-endian PowerPC Linux, tests under qemu-ppc
#   fuzz  libFuzzer targets, a fixed number of runs over the seed corpus
# Lanes may be named on the command line to run only those.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
bash scripts/ppc-sysroot.sh
source scripts/common.sh

lanes=("$@")
((${#lanes[@]})) || lanes=(dev asan ppc fuzz)

for lane in "${lanes[@]}"; do
  echo "=== lane $lane"
  cmake --preset "$lane" >/dev/null
  cmake --build --preset "$lane"
  ctest --preset "$lane" --no-tests=error
done
echo "all lanes passed: ${lanes[*]}"
