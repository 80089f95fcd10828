#!/usr/bin/env bash
# Installs what is missing, builds the host lane and starts the game: the client
# `corvane` with a listen server when there is a display to draw on, else (or with
# --dedicated first) the dedicated server `corvane_server`. Arguments after the
# choice go to the program; the client plays brinefold with two bots unless they name
# a map, a server or a demo, and the dedicated server starts idle at its console. The base path is the
# sample game packed into pk3 archives (build/dev/game-packed), as players and pure servers have it;
# with --loose first it is the loose game directory the build writes (build/dev/game), where a rebuilt
# file is read as it is.
#   bash scripts/run.sh                                  # play brinefold with bots
#   bash scripts/run.sh +connect 127.0.0.1:27960         # join a server
#   bash scripts/run.sh --dedicated +map brinefold +addbot veska
#   bash scripts/run.sh --loose --dedicated +map brinefold
set -euo pipefail
cd "$(dirname "$0")/.."

tree=game-packed
if [[ ${1:-} == --loose ]]; then
  tree=game
  shift
fi
dedicated=0
if [[ ${1:-} == --dedicated ]]; then
  dedicated=1
  shift
elif [[ -z ${DISPLAY:-} && -z ${WAYLAND_DISPLAY:-} ]]; then
  echo "No display here (neither DISPLAY nor WAYLAND_DISPLAY is set): starting the dedicated server instead." >&2
  dedicated=1
fi

bash scripts/deps.sh
source scripts/common.sh
cmake --preset dev >/dev/null
cmake --build --preset dev
base="$(pwd)/build/dev/$tree"
[[ -d $base/basek3 ]] || { echo "the build wrote no $base/basek3" >&2; exit 1; }

if ((dedicated)); then
  server=build/dev/code/engine/corvane_server
  [[ -x $server ]] || { echo "corvane_server was not built" >&2; exit 1; }
  exec "$server" +set fs_basepath "$base" "$@"
fi

client=build/dev/code/engine/corvane
[[ -x $client ]] || { echo "corvane was not built" >&2; exit 1; }
# Without a map, a server to join or a demo among the arguments, brinefold with two
# bots is played.
chosen=0
for argument in "$@"; do
  case $argument in +map | +devmap | +connect | +demo | +timedemo | +cinematic) chosen=1 ;; esac
done
if ((!chosen)); then
  set -- "$@" +map brinefold +addbot veska 2 +addbot corrow 2
fi
exec "$client" +set fs_basepath "$base" "$@"
