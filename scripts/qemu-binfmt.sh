# shellcheck shell=bash
# Running arm64 programs on this machine through qemu-user-static; sourced by
# scripts/arm64-test.sh and scripts/container, never run.
#   enable_qemu_binfmt ARCH   fails with a sentence when ARCH's programs cannot run
# qemu-user-static registers its interpreters with binfmt_misc (with the fix
# flag, so they serve containers too), which must be mounted first: a
# container or a fresh machine may not have it mounted.
enable_qemu_binfmt() {
  local qemu
  case "$1" in
    arm64) qemu="qemu-aarch64" ;;
    *) echo "no qemu-user-static interpreter known for $1" >&2; return 1 ;;
  esac
  if [ ! -e /proc/sys/fs/binfmt_misc/status ]; then
    mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc 2> /dev/null || {
      echo "binfmt_misc is not mounted and mounting it failed (run as root):" \
           "mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc" >&2
      return 1
    }
  fi
  if ! grep -qx enabled "/proc/sys/fs/binfmt_misc/$qemu" 2> /dev/null; then
    update-binfmts --enable "$qemu" > /dev/null 2>&1 || true
  fi
  grep -qx enabled "/proc/sys/fs/binfmt_misc/$qemu" 2> /dev/null || {
    echo "$qemu is not registered with binfmt_misc (scripts/bootstrap $1 installs qemu-user-static; then update-binfmts --enable $qemu)" >&2
    return 1
  }
}
