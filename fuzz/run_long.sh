#!/bin/bash
# Long runs of the fuzz targets: each target runs for SECONDS (default 300) with the
# command line its ctest entry uses (input cap, seed corpus) but no run count, a few
# targets at a time. New inputs go to a scratch corpus under the build tree, never
# into fuzz/corpus; a target that finds a fault leaves crash-*/leak-*/timeout-* files
# in its log directory and the script exits 1.
#
#   fuzz/run_long.sh [seconds] [parallel targets] [target...]   (defaults 300, 6, all)
#
# Needs the fuzz lane built (cmake --preset fuzz && cmake --build --preset fuzz).
set -uo pipefail
cd "$(dirname "$0")/.."
build=build/fuzz
seconds="${1:-300}"
parallel="${2:-6}"
shift 2 2>/dev/null || shift $#
out="$build/long"
mkdir -p "$out"
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  mapfile -t targets < <(ctest --test-dir "$build" -N | sed -n 's/.*Test *#[0-9]*: fuzz\.//p')
fi

runOne() {
  local name="$1"
  # ctest's own command line: fuzz_NAME -runs=N -seed=1 -max_len=CAP scratch corpus
  local command
  command=$(ctest --test-dir "$build" -R "^fuzz\\.$name\$" -V -N | sed -n 's/.*Test command: //p' | tr -d '"')
  read -r -a words <<<"$command"
  local program="${words[0]}" maxlen="" corpus="${words[${#words[@]}-1]}"
  for word in "${words[@]}"; do
    case "$word" in -max_len=*) maxlen="$word" ;; esac
  done
  local dir="$out/$name"
  mkdir -p "$dir/corpus"
  (cd "$dir" && "$program" -max_total_time="$seconds" -seed=1 -print_final_stats=1 "$maxlen" \
      corpus "$corpus" >log.txt 2>&1)
  local status=$?
  local runs
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$dir/log.txt")
  echo "$name: exit $status, ${runs:-?} runs"
}
export -f runOne
export build seconds out
printf '%s\n' "${targets[@]}" | xargs -P "$parallel" -I{} bash -c 'runOne {}'
if compgen -G "$out/*/crash-*" >/dev/null || compgen -G "$out/*/leak-*" >/dev/null ||
   compgen -G "$out/*/timeout-*" >/dev/null; then
  echo "faults found:"; ls "$out"/*/crash-* "$out"/*/leak-* "$out"/*/timeout-* 2>/dev/null
  exit 1
fi
