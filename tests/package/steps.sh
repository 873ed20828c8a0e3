# Helpers of the package test: waiting with deadlines, reporting, processes.
# Sourced by package_test.sh.

step() { printf '\n== %s\n' "$*"; }
fail() { printf 'FAIL: %s\n' "$*" >&2; exit 1; }
pass() { printf 'ok: %s\n' "$*"; }

# wait_for SECONDS WHAT COMMAND...: runs COMMAND until it succeeds; fails the
# test naming WHAT when SECONDS pass first.
wait_for() {
  local seconds="$1" what="$2"; shift 2
  local deadline=$((SECONDS + seconds))
  until "$@"; do
    [ "$SECONDS" -lt "$deadline" ] || fail "no $what within ${seconds} s"
    sleep 0.1
  done
}

# Processes this test started, stopped by their id when it ends.
started_pids=()
remember_pid() { started_pids+=("$1"); }
stop_started() {
  local pid
  for pid in "${started_pids[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
  for pid in "${started_pids[@]}"; do
    wait "$pid" 2>/dev/null || true
  done
  started_pids=()
}

process_alive() { kill -0 "$1" 2>/dev/null; }
