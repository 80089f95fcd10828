# Sourced by the CPU scripts (server_cpu.sh, client_cpu.sh): the scratch home with
# the bots' configuration, a port, the core pinning, the held-open console, the
# cleanup and the summary of the windows' shares.

# cpuSetUp <name> <bots> <core>: sets home (basek3/bench_bots.cfg adds the bots when
# exec'd), port and pin.
cpuSetUp() {
  home=$(mktemp -d "/tmp/corvane_$1_cpu.XXXXXX")
  mkdir -p "$home/basek3"
  local characters=(veska corrow pell default) i
  for ((i = 0; i < $2; i++)); do
    echo "addbot ${characters[i % 4]} $((1 + i % 5))"
  done >"$home/basek3/bench_bots.cfg"
  # A port of its own, so that parallel runs and other programs do not meet.
  port=$((27970 + RANDOM % 2000))
  pin=()
  [[ -n $3 ]] && pin=(taskset -c "$3")
  return 0
}

# cpuHoldConsole <seconds>: the console reads standard input; a pipe held open keeps
# it from ending. Sets holder.
cpuHoldConsole() {
  mkfifo "$home/console"
  sleep "$1" >"$home/console" &
  holder=$!
}

# Stops the program started as pid and the console's holder, and removes the home.
cpuCleanup() {
  kill "$pid" 2>/dev/null || true
  kill "$holder" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$home"
}

# cpuSummary <share>...: their median with min and max.
cpuSummary() {
  local sorted
  sorted=($(printf '%s\n' "$@" | sort -g))
  local n=${#sorted[@]}
  echo "median ${sorted[n / 2]}% (min ${sorted[0]}%, max ${sorted[n - 1]}%)"
}
