#!/usr/bin/env bash
# The real dedicated server's share of one core: corvane_server on brinefold with a
# number of bots (64 by default, 0 for an idle server), bound to loopback only, read
# from /proc/<pid>/schedstat (nanoseconds on a core; /proc/<pid>/stat's clock ticks
# where it is missing) over a fixed span after a settling time. Prints the share of
# each 10 s window and their median, min and max, then stops the server it started.
# The server runs under timeout, so it ends even when this script is cut off.
#   bash bench/server_cpu.sh [build dir (build/dev)] [bots (64)] [seconds (60)] [core to pin to (none)]
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/cpu_common.sh
build=${1:-build/dev}
bots=${2:-64}
seconds=${3:-60}
core=${4:-}
settle=15
window=10
server="$build/code/engine/corvane_server"
[[ -x $server ]] || { echo "no $server: build the lane first" >&2; exit 1; }

cpuSetUp server "$bots" "$core"

# The console reads standard input; a pipe held open keeps it from ending. The bots
# are added through it once the map's navigation is ready, so the measured span
# starts with every bot already moving rather than standing while it loads.
navigationWait=120
limit=$((navigationWait + settle + seconds + 30))
cpuHoldConsole "$limit"
timeout "$limit" "${pin[@]}" "$server" +set dedicated 1 +set net_ip 127.0.0.1 \
  +set net_port "$port" +set fs_basepath "$build/game" +set fs_homepath "$home" +set sv_maxclients 64 \
  +set sv_pure 0 +set sv_fps 20 +map brinefold <"$home/console" >"$home/server.log" 2>&1 &
pid=$!
trap cpuCleanup EXIT

# The process under timeout is the server itself once exec'd by it: follow the child.
sleep 1
target=$(pgrep -P "$pid" -x corvane_server || echo "$pid")
echo "server pid $target ($(cat /proc/$target/comm))"
for ((t = 0; t < navigationWait; t++)); do
  grep -q "AAS initialized" "$home/server.log" && break
  sleep 1
done
grep -q "AAS initialized" "$home/server.log" || echo "no navigation after ${navigationWait} s: bots added anyway"
echo "exec bench_bots.cfg" >"$home/console"
sleep "$settle"
kill -0 "$target" 2>/dev/null || { echo "the server stopped:"; tail -20 "$home/server.log"; exit 1; }

# Nanoseconds on a core: a tick is 10 ms, a tenth of a per cent of a 10 s window,
# too coarse for an idle server.
if [[ -r /proc/$target/schedstat ]]; then
  ticks=1000000000
  cpuTicks() { awk '{print $1}' "/proc/$target/schedstat"; }
else
  ticks=$(getconf CLK_TCK)
  cpuTicks() { awk '{print $14 + $15}' "/proc/$target/stat"; }
fi
shares=()
for ((t = 0; t < seconds; t += window)); do
  before=$(cpuTicks)
  start=$(date +%s.%N)
  sleep "$window"
  after=$(cpuTicks)
  end=$(date +%s.%N)
  share=$(awk -v a="$after" -v b="$before" -v s="$start" -v e="$end" -v k="$ticks" \
    'BEGIN { printf "%.3f", 100 * (a - b) / k / (e - s) }')
  shares+=("$share")
  echo "window $((t / window + 1)): $share% of a core"
done
active=$(grep -c "entered the arena" "$home/server.log" || true)
dropped=$(grep -c " disconnected$" "$home/server.log" || true)
echo "corvane_server, brinefold, $bots bots ($active entered the arena, $dropped left), ${seconds} s:" \
  "$(cpuSummary "${shares[@]}") of a core"
