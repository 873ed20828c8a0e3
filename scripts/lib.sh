# shellcheck shell=bash
# Helpers shared by the scripts in this folder; sourced, never run.
#   . "$(dirname "$0")/lib.sh"
# Sets hp_root to the repository's root. A script that uses say or fail sets
# hp_name to the name their lines start with (else they use its file name).

hp_root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

# The processes a script started and stops at its end (stop_pids). The
# helpers that start one (start_controller_sim, start_mosquitto_at,
# start_mosquitto_on_free_port) add its id the moment it starts, so that it
# is stopped whatever step fails later.
pids=()

say() { echo "${hp_name:-${0##*/}}: $*"; }
fail() { echo "${hp_name:-${0##*/}}: $*" >&2; exit 1; }

# check WHAT COMMAND...: runs COMMAND and prints "ok" or "FAIL" with WHAT;
# failures counts the FAILs.
failures=0
check() {
  local what="$1"
  shift
  if "$@"; then
    echo "  ok    $what"
  else
    echo "  FAIL  $what"
    failures=$((failures + 1))
  fi
}

# wait_until SECONDS COMMAND...: succeeds once COMMAND does, fails after SECONDS.
wait_until() {
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do
    [ $SECONDS -lt $deadline ] || return 1
    sleep 0.2
  done
}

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

# stop_pid PID: stops that process of pids (SIGTERM), waits for it and takes
# it off the list.
stop_pid() {
  local pid kept=()
  kill -TERM "$1" 2> /dev/null || true
  wait "$1" 2> /dev/null || true
  for pid in "${pids[@]}"; do [ "$pid" = "$1" ] || kept+=("$pid"); done
  pids=("${kept[@]}")
}

# stop_pids: stops every process of pids, the last started first (a gateway
# can still tell its broker that it goes offline).
stop_pids() {
  while [ ${#pids[@]} -gt 0 ]; do stop_pid "${pids[-1]}"; done
}

# stop_pids_and_remove FOLDER: for a script's EXIT trap: stop_pids, then
# removes FOLDER (its scratch folder). Signals after it began end the script
# at once.
stop_pids_and_remove() {
  trap - EXIT INT TERM
  stop_pids
  rm -rf "$1"
}

# start_controller_sim EXE LOG [ARGUMENT ...]
# Starts the controller simulator EXE with the ARGUMENTs (--port 0: a free
# port) and its output in LOG; sets sim_pid and sim_port once it listens.
# When it does not within 20 s, shows LOG on standard error, stops it and fails.
start_controller_sim() {
  local exe="$1" log="$2"
  shift 2
  "$exe" "$@" > "$log" 2>&1 &
  sim_pid=$!
  pids+=("$sim_pid")
  if ! wait_for_line "$log" "listening on .* port [0-9]" "$sim_pid" 20; then
    cat "$log" >&2
    echo "controller-sim did not start" >&2
    stop_pid "$sim_pid"
    return 1
  fi
  # shellcheck disable=SC2034  # for the caller
  sim_port="$(sed -n 's/.*listening on .* port \([0-9]*\).*/\1/p' "$log" | head -n 1)"
}

# start_mosquitto_at PORT CONF LOG [LINE ...]
# Starts a private mosquitto on 127.0.0.1:PORT from the configuration file
# CONF (written here, with the LINEs added), its log appended to LOG; sets
# broker_pid. Fails, the broker stopped, when it ends first (the port taken)
# or does not run within 10 s.
start_mosquitto_at() {
  local port="$1" conf="$2" log="$3"
  shift 3
  {
    echo "listener $port 127.0.0.1"
    echo "allow_anonymous true"
    echo "persistence false"
    echo "log_dest stderr"
    [ "$(id -u)" -ne 0 ] || echo "user root"
    [ $# -eq 0 ] || printf '%s\n' "$@"
  } > "$conf"
  /usr/sbin/mosquitto -c "$conf" >> "$log" 2>&1 &
  broker_pid=$!
  pids+=("$broker_pid")
  wait_for_line "$log" running "$broker_pid" && return 0
  stop_pid "$broker_pid"
  return 1
}

# start_mosquitto_on_free_port CONF LOG [LINE ...]: start_mosquitto_at on a
# free port, which it sets in broker_port; a port taken meanwhile makes
# mosquitto exit, then the next is tried. Fails, with the end of LOG on
# standard error, after 20 tries.
start_mosquitto_on_free_port() {
  local attempt
  for attempt in $(seq 20); do
    broker_port=$((20000 + RANDOM % 40000))
    start_mosquitto_at "$broker_port" "$@" && return 0
  done
  tail -n 5 "$2" >&2
  echo "mosquitto did not start ($attempt tries)" >&2
  return 1
}

# write_gateway_ini FILE SIM_PORT BROKER_PORT [LINE ...]
# The gateway's INI for a controller (simulator) on 127.0.0.1:SIM_PORT, both
# connections, and a broker on 127.0.0.1:BROKER_PORT; the LINEs follow in
# [MQTT_Config] (ClientId=..., or a section of their own).
write_gateway_ini() {
  local file="$1" sim_port="$2" broker_port="$3"
  shift 3
  {
    echo "[NetWork_Config]"
    echo "IP=127.0.0.1"
    echo "Port=$sim_port"
    echo "COL_IP=127.0.0.1"
    echo "COL_Port=$sim_port"
    echo "[MQTT_Config]"
    echo "Host=127.0.0.1"
    echo "Port=$broker_port"
    [ $# -eq 0 ] || printf '%s\n' "$@"
  } > "$file"
}

# layout_table: the main window's controls, one a line, "NAME LEFT TOP WIDTH
# HEIGHT" in pixels of its client area at 96 dpi, read from the program's
# own table (src/app/ControlTable.h) by scripts/layout-table.cpp. Its build
# is kept in out/ and made again when the table changes.
layout_table() {
  local tool="$hp_root/out/layout-table" source
  local sources=("$hp_root/scripts/layout-table.cpp" "$hp_root/src/app/ControlTable.h"
                 "$hp_root/src/app/ControlTable.cpp" "$hp_root/src/common/Counts.h")
  for source in "${sources[@]}"; do
    [ "$tool" -nt "$source" ] && continue
    mkdir -p "$hp_root/out"
    c++ -std=c++20 -I "$hp_root/src" -o "$tool.$$" "${sources[0]}" "$hp_root/src/app/ControlTable.cpp" || return 1
    mv -f "$tool.$$" "$tool"
    break
  done
  "$tool"
}

# layout_rect NAME ARRAY: sets ARRAY to the "LEFT TOP WIDTH HEIGHT" of the
# control NAME in layout_table (client, status_bar, relay1, Button1,
# ProgressBar17, ...).
layout_rect() {
  local line
  line="$(layout_table | awk -v name="$1" '$1 == name { print $2, $3, $4, $5; found = 1 } END { exit !found }')" \
    || { echo "layout_rect: the window has no control '$1'" >&2; return 1; }
  read -r -a "$2" <<< "$line"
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
  local build_command=(cmake --build "$dir" -j "${HOMEPANEL_JOBS:-$(nproc)}")
  [ ${#targets[@]} -eq 0 ] || build_command+=(--target "${targets[@]}")
  if ! "${build_command[@]}" > "$dir/build.log" 2>&1; then
    tail -n 60 "$dir/build.log" >&2
    echo "$who: the build failed (full log: $dir/build.log)" >&2
    return 1
  fi
}
