#!/usr/bin/env bash
# Installs what is missing, builds the host lane and starts the dedicated server
# with the given arguments (for example: +set dedicated 2 +set sv_hostname "Fenmoor nights"
# +map brinefold), reading the sample game the build puts beside a copy of data/ in
# build/dev/game (basek3/vm/kagame.kvm, basek3/maps/*.bsp, basek3/default.cfg).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
source scripts/common.sh
cmake --preset dev >/dev/null
cmake --build --preset dev
server=build/dev/code/engine/corvane_server
if [ -x "$server" ]; then
  # The sample game's directory under the build tree is the base path.
  exec "$server" +set fs_basepath "$(pwd)/build/dev/game" "$@"
fi
echo "corvane_server was not built" >&2; exit 1
