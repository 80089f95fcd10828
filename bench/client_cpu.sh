#!/usr/bin/env bash
# The client program's share of the cores: corvane as a listen server on brinefold with
# a number of bots (8 by default), SDL's offscreen video over llvmpipe at 640x480 and
# the dummy audio driver, read from /proc over a fixed span after a settling time.
# Prints each 10 s window's share of the whole process and of its main thread (the
# client, the listen server and the GL calls made on it; the rest is the GL driver's
# worker threads and the audio thread), then their medians with min and max. The
# anchor follows in the same run: the dedicated server alone with the same bots
# (bench/server_cpu.sh), the listen server's part of the main thread's share.
# The program runs under timeout, so it ends even when this script is cut off.
#   bash bench/client_cpu.sh [build dir (build/dev)] [bots (8)] [seconds (60)] [com_maxfps (the default)]
#     [core to pin to (none)]
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/cpu_common.sh
build=${1:-build/dev}
bots=${2:-8}
seconds=${3:-60}
maxfps=${4:-}
core=${5:-}
settle=20
window=10
client="$build/code/engine/corvane"
[[ -x $client ]] || { echo "no $client: build the lane first" >&2; exit 1; }

cpuSetUp client "$bots" "$core"
rate=()
[[ -n $maxfps ]] && rate=(+set com_maxfps "$maxfps")

limit=$((settle + seconds + 30))
cpuHoldConsole "$limit"
SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy LIBGL_ALWAYS_SOFTWARE=1 GALLIUM_DRIVER=llvmpipe \
  timeout "$limit" "${pin[@]}" "$client" +set dedicated 0 +set net_ip 127.0.0.1 +set net_port "$port" \
  +set fs_basepath "$build/game" +set fs_homepath "$home" +set s_useOpenAL 0 +set r_mode 3 +set r_fullscreen 0 \
  +set com_introPlayed 1 +set sv_pure 0 +set sv_maxclients 16 +set name Wren "${rate[@]}" +map brinefold +exec bench_bots.cfg \
  <"$home/console" >"$home/client.log" 2>&1 &
pid=$!
trap cpuCleanup EXIT

# The process under timeout is the program itself once exec'd by it: follow the child.
sleep 1
target=$(pgrep -P "$pid" -x corvane || echo "$pid")
echo "client pid $target ($(cat /proc/$target/comm)), com_maxfps ${maxfps:-default}"
sleep "$settle"
kill -0 "$target" 2>/dev/null || { echo "the client stopped:"; tail -20 "$home/client.log"; exit 1; }

ticks=$(getconf CLK_TCK)
# Fields 14 and 15: user and system ticks (of the whole process, or of one thread).
processTicks() { awk '{print $14 + $15}' "/proc/$target/stat"; }
mainTicks() { awk '{print $14 + $15}' "/proc/$target/task/$target/stat"; }
percent() {
  awk -v a="$1" -v b="$2" -v s="$3" -v e="$4" -v k="$ticks" 'BEGIN { printf "%.2f", 100 * (a - b) / k / (e - s) }'
}
# Every thread's ticks, by thread id, with its name (digits dropped: llvmpipe-0 and
# llvmpipe-11 are one group).
declare -A startTicks
threadTicks() {
  local task
  for task in /proc/$target/task/*; do
    [[ -r $task/stat ]] || continue
    # The name sits in parentheses and may hold spaces: the fields after it count from ")".
    awk -v tid="${task##*/}" '{ sub(/^.*\) /, ""); print tid, $12 + $13 }' "$task/stat" 2>/dev/null || true
  done
}
while read -r tid count; do startTicks[$tid]=$count; done < <(threadTicks)
spanStart=$(date +%s.%N)
shares=()
mains=()
for ((t = 0; t < seconds; t += window)); do
  beforeAll=$(processTicks)
  beforeMain=$(mainTicks)
  start=$(date +%s.%N)
  sleep "$window"
  afterAll=$(processTicks)
  afterMain=$(mainTicks)
  end=$(date +%s.%N)
  share=$(percent "$afterAll" "$beforeAll" "$start" "$end")
  main=$(percent "$afterMain" "$beforeMain" "$start" "$end")
  shares+=("$share")
  mains+=("$main")
  echo "window $((t / window + 1)): $share% of a core, main thread $main%"
done
spanEnd=$(date +%s.%N)
declare -A groupTicks
while read -r tid count; do
  name=$(tr -d '0-9' <"/proc/$target/task/$tid/comm" 2>/dev/null || echo gone)
  [[ $tid == "$target" ]] && name="main thread"
  groupTicks[$name]=$((${groupTicks[$name]:-0} + count - ${startTicks[$tid]:-0}))
done < <(threadTicks)
threads=$(ls "/proc/$target/task" | wc -l)
active=$(grep -c "entered the arena" "$home/client.log" || true)
echo "corvane, listen server on brinefold, $bots bots ($active entered the arena, with the player), ${seconds} s," \
  "$threads threads:"
echo "  whole process: $(cpuSummary "${shares[@]}") of a core"
echo "  main thread:   $(cpuSummary "${mains[@]}") of a core"
echo "  by thread over the span (the main thread runs the client, the listen server and the GL calls):"
for name in "${!groupTicks[@]}"; do
  awk -v n="$name" -v c="${groupTicks[$name]}" -v s="$spanStart" -v e="$spanEnd" -v k="$ticks" \
    'BEGIN { printf "    %7.2f%%  %s\n", 100 * c / k / (e - s), n }'
done | sort -g -r
cpuCleanup
trap - EXIT

echo "anchor, the dedicated server alone:"
bash bench/server_cpu.sh "$build" "$bots" "$seconds" "$core" | tail -1
