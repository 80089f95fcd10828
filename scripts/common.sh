# Sourced by the lane scripts: where caches live and how the compiler cache is shared.
cache="${CORVANE_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/corvane}"
export CCACHE_DIR="${CCACHE_DIR:-$cache/ccache}"
# Paths inside the checkout are hashed relative to it, so a fresh clone in
# another folder reuses what an earlier build compiled.
export CCACHE_BASEDIR="$PWD"
export CCACHE_NOHASHDIR=1
export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-8G}"
