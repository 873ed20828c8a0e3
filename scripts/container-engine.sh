# shellcheck shell=bash
# Podman as this machine needs it; sourced by scripts/container and the
# container tests, never run.
#   engine_setup FOLDER   writes FOLDER/containers.conf and points podman at it;
#                         sets engine_run_options for `podman run`.
# crun refuses the kernel's hybrid cgroups, runc works; podman's default
# ulimits are above this machine's hard limits, so every container gets the
# hard limits themselves (processes: within the kernel's pid_max as well). Both through a containers.conf of our own, so every
# podman call (build, run, the tests') has them without a flag.
engine_setup() {
  local folder="$1" nofile nproc
  nofile="$(ulimit -Hn)"
  nproc="$(ulimit -Hu)"
  [ "$nofile" != unlimited ] || nofile=1048576
  [ "$nproc" != unlimited ] || nproc=4194304
  # conmon, which starts each container, has no more processes than the
  # kernel has process ids; runc may not set a container above that.
  local pid_max
  pid_max="$(cat /proc/sys/kernel/pid_max)"
  [ "$nproc" -le "$pid_max" ] || nproc="$pid_max"
  cat > "$folder/containers.conf" <<CONF
[containers]
default_ulimits = ["nofile=$nofile:$nofile", "nproc=$nproc:$nproc"]

[engine]
runtime = "runc"
CONF
  export CONTAINERS_CONF="$folder/containers.conf"
  # shellcheck disable=SC2034  # for the scripts that source this
  engine_run_options=(--runtime runc --ulimit "nofile=$nofile:$nofile" --ulimit "nproc=$nproc:$nproc")
}
