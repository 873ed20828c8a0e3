# Helpers shared by the scripts in this folder; sourced, never run.
#   . "$(dirname "$0")/lib.sh"
# Sets hp_root to the repository's root.

hp_root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

# wait_for_line FILE PATTERN PID [SECONDS]
# Succeeds once FILE holds a line matching the grep PATTERN; fails when the
# process PID (which writes FILE) ends first, or after SECONDS (default 10).
wait_for_line() {
  local file="$1" pattern="$2" pid="$3" tenths=$(( ${4:-10} * 10 )) i
  for ((i = 0; i < tenths; ++i)); do
    grep -q -e "$pattern" "$file" 2> /dev/null && return 0
    if ! kill -0 "$pid" 2> /dev/null; then
      grep -q -e "$pattern" "$file" 2> /dev/null
      return
    fi
    sleep 0.1
  done
  return 1
}

# configure_and_build DIR WHO [CMAKE_ARGUMENT ...] [-- TARGET ...]
# Configures DIR with Ninja and builds the TARGETs (all when none), logs in
# DIR/configure.log and DIR/build.log; on failure shows the log's end on
# standard error, naming WHO. HOMEPANEL_JOBS sets the parallel jobs (default:
# the number of cores).
configure_and_build() {
  local dir="$1" who="$2" arguments=() targets=()
  shift 2
  while [ $# -gt 0 ] && [ "$1" != -- ]; do arguments+=("$1"); shift; done
  [ $# -eq 0 ] || { shift; targets=("$@"); }
  # A compiler cache, when the machine has one, makes rebuilds across
  # flavours and clones cheap; nothing depends on it.
  if command -v ccache > /dev/null; then
    arguments+=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
    export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$hp_root}" CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-1}"
  fi
  mkdir -p "$dir"
  if ! cmake -S "$hp_root" -B "$dir" -G Ninja "${arguments[@]}" > "$dir/configure.log" 2>&1; then
    cat "$dir/configure.log" >&2
    echo "$who: configuring $dir failed" >&2
    return 1
  fi
  local build=(cmake --build "$dir" -j "${HOMEPANEL_JOBS:-$(nproc)}")
  [ ${#targets[@]} -eq 0 ] || build+=(--target "${targets[@]}")
  if ! "${build[@]}" > "$dir/build.log" 2>&1; then
    tail -n 60 "$dir/build.log" >&2
    echo "$who: the build failed (full log: $dir/build.log)" >&2
    return 1
  fi
}
