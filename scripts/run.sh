#!/usr/bin/env bash
# Installs what is missing, builds the host lane and starts the dedicated server
# with the given arguments (for example: +set dedicated 2 +set sv_hostname "Fenmoor nights"), reading its
# game data from data/ in this tree.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
source scripts/common.sh
cmake --preset dev >/dev/null
cmake --build --preset dev
server=build/dev/code/engine/corvane_server
if [ -x "$server" ]; then
  # The tree's own game data (data/basek3/default.cfg) is the base path.
  exec "$server" +set fs_basepath "$(pwd)/data" "$@"
fi
echo "corvane_server was not built" >&2; exit 1
