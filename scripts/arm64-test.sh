#!/usr/bin/env bash
# The arm64 packages' test on this (amd64) machine, under qemu-user-static;
# run by `scripts/package --arch arm64 --test` with the paths of the .deb
# files it made:
#   HOMEPANEL_ARM64_BUILD_DIR=build-package-arm64 HOMEPANEL_HOST_BUILD_DIR=build-package \
#     scripts/arm64-test.sh out/*_arm64.deb
# Steps:
#   1. the packages: arm64 binaries, lintian-clean;
#   2. the arm64 core_tests and qt_tests under emulation, and the gateway's
#      tests (this machine's qt_tests) against the arm64 gateway and a real
#      amd64 mosquitto;
#   3. the arm64 gateway from its package between this machine's
#      controller-sim and mosquitto: discovery, a relay switched and
#      confirmed, then its memory and CPU at rest next to this machine's
#      own gateway (a ratio for the notes, no bound: emulation is not a Pi);
#   4. the arm64 panel from its package on a virtual X server against this
#      machine's controller-sim: a relay lamp lights after the simulator's
#      reply; screenshot out/homepanel-arm64.png;
#   5. the same panel on an 800x480 screen (the Raspberry Pi's 7-inch touch
#      display): as it opens (its content shrunk to fit the screen), and with
#      Qt's own scaling (QT_SCALE_FACTOR) instead, for comparison;
#      screenshots out/homepanel-arm64-800x480*.png.
# Logs and pictures go to out/arm64-test/.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
. "$hp_root/scripts/window-checks.sh"
hp_name="arm64 test"

arm64_build="${HOMEPANEL_ARM64_BUILD_DIR:?names the arm64 build folder}"
host_build="${HOMEPANEL_HOST_BUILD_DIR:?names the build folder for this machine}"
host_tests="${HOMEPANEL_HOST_TESTS_DIR:?names the build folder of the tests for this machine}"
host_sim="$host_build/tools/controller-sim/controller-sim"
host_gateway="$host_build/src/gateway/homepanel-gateway"
test_out="$hp_root/out/arm64-test"
rm -rf "$test_out"
mkdir -p "$test_out"
work="$(mktemp -d -t homepanel-arm64.XXXXXX)"
# How long the gateway's CPU and memory are watched at rest.
readonly rest_seconds="${HOMEPANEL_ARM64_REST_SECONDS:-60}"
# The window's client area and relay 1's button in it.
layout_rect client client_area
# shellcheck disable=SC2154  # layout_rect sets client_area
readonly client_width="${client_area[2]}" client_height="${client_area[3]}"
layout_rect relay1 relay1_button
readonly relay1_button

trap 'stop_pids_and_remove "$work"' EXIT

# ------------------------------------------------------------ qemu's binfmt

. "$hp_root/scripts/qemu-binfmt.sh"
enable_qemu_binfmt arm64 || exit 1
say "qemu-aarch64 registered with binfmt_misc ($(qemu-aarch64-static --version | head -n 1))"

# ------------------------------------------------------------ 1. packages

debs=("$@")
[ ${#debs[@]} -gt 0 ] || fail "no packages given"
deb_of() { printf '%s\n' "${debs[@]}" | grep "/$1_" | head -n 1; }
panel_deb="$(deb_of homepanel)"
gateway_deb="$(deb_of homepanel-gateway)"
{ [ -n "$panel_deb" ] && [ -n "$gateway_deb" ]; } || fail "the panel's or the gateway's package is missing from: ${debs[*]}"

say "1. the packages"
for deb in "${debs[@]}"; do
  echo "  $(basename "$deb"): $(du -k "$deb" | cut -f1) kB, installed $(dpkg-deb -f "$deb" Installed-Size) kB"
done
for deb in "$panel_deb" "$gateway_deb"; do
  check "$(basename "$deb") is Architecture: arm64" test "$(dpkg-deb -f "$deb" Architecture)" = arm64
done
root="$work/root"
mkdir -p "$root"
for deb in "${debs[@]}"; do dpkg-deb -x "$deb" "$root"; done
elf_machine() { readelf -h "$1" | sed -n 's/^ *Machine: *//p'; }
for exe in "$root/usr/bin/homepanel-gateway" "$root/usr/lib/homepanel/homepanel" "$root/usr/bin/homepanel-controller-sim"; do
  check "${exe#"$root"} is an AArch64 program" test "$(elf_machine "$exe")" = AArch64
done
lintian_ok=true
lintian --fail-on error,warning "${debs[@]}" > "$test_out/lintian.log" 2>&1 || lintian_ok=false
grep -v 'running with root privileges' "$test_out/lintian.log" | sed 's/^/  /' || true
check "lintian: no errors, no warnings on ${#debs[@]} packages" $lintian_ok

# ------------------------------------------------------------ 2. the tests

# QProcess cannot start a program from inside qemu-user (Qt's forkfd clones
# with a pidfd, which the emulator does not give): the arm64 qt_tests leave
# out the tests that start programs, and this machine's qt_tests run the
# gateway's tests against the arm64 gateway instead (the kernel hands it to
# qemu). The panel's program is started in steps 4 and 5.
readonly starts_programs='Gateway*:*/Gateway*:ControllerSimProgram.*:StartUp.RealProgramReadsTheIniBesideItsExecutable'
# run_gtest LOG WHAT EXE [ARGUMENT...]: one test program, its output in
# out/arm64-test/LOG.log; prints its summary.
run_gtest() {
  local log="$test_out/$1.log" what="$2" exe="$3" status=0 began=$SECONDS
  shift 3
  QT_QPA_PLATFORM=offscreen "$exe" --gtest_color=no "$@" > "$log" 2>&1 || status=$?
  grep -E '^\[  PASSED  \]|^\[  SKIPPED \] [0-9]+ test|^\[  FAILED  \] ' "$log" | sed 's/^/  /' || true
  check "$what ($((SECONDS - began)) s; log: $log)" test $status -eq 0
}
say "2. the arm64 tests under qemu-user-static"
run_gtest core-tests "the arm64 core_tests" "$arm64_build/tests/core_tests"
run_gtest qt-tests "the arm64 qt_tests, but those that start programs" "$arm64_build/tests/qt_tests" "--gtest_filter=-$starts_programs"
# A start-up test preloads the failure shim into the gateway: it must be the
# arm64 build's, which scripts/package names with HOMEPANEL_TEST_FAIL_SHIM.
check "the gateway's tests preload the arm64 build's failure shim" \
  grep -qx "HOMEPANEL_TEST_FAIL_SHIM:FILEPATH=$arm64_build/tests/libhomepanel_fail_shim.so" "$host_tests/CMakeCache.txt"
run_gtest gateway-tests "the gateway's tests against the arm64 gateway" "$host_tests/tests/qt_tests" "--gtest_filter=Gateway*:*/Gateway*"

# ------------------------------------------------------------ 3. the gateway

start_sim() {  # LOG [ARGUMENT...]: this machine's simulator on a free port; sets sim_port
  start_controller_sim "$host_sim" "$1" --address 127.0.0.1 --port 0 "${@:2}" || fail "controller-sim did not start"
}

start_broker() {  # this machine's mosquitto on a free loopback port; sets broker_port
  start_mosquitto_on_free_port "$work/mosquitto.conf" "$test_out/mosquitto.log" || fail "mosquitto did not start"
}

# rest_figures PID: "RSS_kB CPU_percent" of the process over rest_seconds.
ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
rest_figures() {
  local pid="$1" before after hz
  hz="$(getconf CLK_TCK)"
  before="$(ticks "$pid")"
  sleep "$rest_seconds"  # a measuring window, not a wait for an event
  after="$(ticks "$pid")"
  echo "$(awk '$1 == "VmRSS:" { print $2 }' "/proc/$pid/status") $(awk -v t=$((after - before)) -v hz="$hz" -v s="$rest_seconds" 'BEGIN { printf "%.2f", 100 * t / hz / s }')"
}

# gateway_session NAME EXE: the gateway EXE between the simulator and the
# broker; checks discovery and a confirmed relay, then prints its figures at rest.
gateway_session() {
  local name="$1" exe="$2" log="$test_out/gateway-$1.log" mqtt="$test_out/mqtt-$1.log" sim_log="$test_out/controller-sim-$1.log"
  start_sim "$sim_log"
  write_gateway_ini "$work/gateway-$name.INI" "$sim_port" "$broker_port"
  mosquitto_sub -h 127.0.0.1 -p "$broker_port" -i "arm64-test-$name-$$" -t 'homepanel/#' -t 'homeassistant/#' -v > "$mqtt" 2>&1 &
  pids+=($!)
  local began=$SECONDS
  mkdir -p "$work/state-$name"
  STATE_DIRECTORY="$work/state-$name" "$exe" --config "$work/gateway-$name.INI" > "$log" 2>&1 &
  pids+=($!)
  gateway_pid="${pids[-1]}"
  check "$name gateway: the discovery document arrives" \
    wait_until 60 grep -q '^homeassistant/device/homepanel-gateway/config ' "$mqtt"
  echo "        after $((SECONDS - began)) s"
  check "$name gateway: relay states arrive" wait_until 30 grep -q '^homepanel/relay/3/state ' "$mqtt"
  mosquitto_pub -h 127.0.0.1 -p "$broker_port" -i "arm64-test-pub-$$" -t homepanel/relay/3/set -m ON
  check "$name gateway: ON reaches the simulator" wait_until 30 grep -q 'command RELAY-KEY-255,3,1' "$sim_log"
  check "$name gateway: relay 3 confirmed ON" wait_until 30 grep -q '^homepanel/relay/3/state ON$' "$mqtt"
  read -r rest_rss rest_cpu < <(rest_figures "$gateway_pid")
  echo "        at rest over $rest_seconds s: RSS $rest_rss kB, CPU $rest_cpu % of one core"
  kill -TERM "$gateway_pid"
  check "$name gateway: SIGTERM ends it with status 0" wait "$gateway_pid"
}

start_broker
say "3. the arm64 gateway from its package, this machine's simulator and mosquitto"
gateway_session arm64 "$root/usr/bin/homepanel-gateway"
arm64_rss="$rest_rss" arm64_cpu="$rest_cpu"
say "   and this machine's own gateway, for comparison"
gateway_session native "$host_gateway"
native_rss="$rest_rss" native_cpu="$rest_cpu"
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.1f", a / b; else print "n/a" }'; }
echo "  figures: RSS $arm64_rss kB under emulation, $native_rss kB native (x$(ratio "$arm64_rss" "$native_rss"));" \
  "CPU $arm64_cpu % under emulation, $native_cpu % native (x$(ratio "$arm64_cpu" "$native_cpu"))" | tee "$test_out/figures.txt"

# ------------------------------------------------------------ 4. the panel

say "4. the arm64 panel from its package on a virtual X server"
start_xvfb 1400x900

sim_log="$test_out/controller-sim-panel.log"
# The simulator answers after 3 s, so a picture before its reply shows the
# lamp still dark.
start_sim "$sim_log" --latency-ms 3000
# The panel reads the INI beside its executable, and the lamps from the
# current folder (as the menu entry starts it).
run="$work/panel"
mkdir -p "$run"
cp "$root/usr/lib/homepanel/homepanel" "$run/homepanel"
title="Home Panel on arm64"
sed -e "s|^Software_title=.*|Software_title=$title|" -e "s|^Port=.*|Port=$sim_port|" -e "s|^COL_Port=.*|COL_Port=$sim_port|" \
  "$root/etc/homepanel/homepanel.INI" > "$run/homepanel.INI"
(cd "$root/usr/share/homepanel/lamps" && exec "$run/homepanel" > "$test_out/homepanel.log" 2>&1) &
pids+=($!)
panel_pid="${pids[-1]}"

began=$SECONDS
check "the window \"$title\" appears" wait_until 90 window_shown "$title"
window="$(find_window "$title")"
[ -n "$window" ] || fail "no window; the panel's log: $(tail -n 5 "$test_out/homepanel.log")"
echo "        after $((SECONDS - began)) s"
# No window manager: the X window is the client area.
eval "$(xdotool getwindowgeometry --shell "$window")"
origin_x="$X" origin_y="$Y"
echo "        window ${WIDTH}x${HEIGHT} at $X,$Y"
check "the panel opens its relay and sensor connections" wait_until 30 sim_has_two_connections "$sim_log"
relay1_lights_on_reply "$sim_log"
shot="$hp_root/out/homepanel-arm64.png"
shoot "$shot" "$client_width" "$client_height" "$origin_x" "$origin_y"
echo "  screenshot: $shot"
panel_rss="$(awk '$1 == "VmRSS:" { print $2 }' "/proc/$panel_pid/status")"
echo "  the panel's RSS under emulation: $panel_rss kB" | tee -a "$test_out/figures.txt"

# ------------------------------------------------------------ 5. 800x480

say "5. the arm64 panel on an 800x480 screen"
kill -TERM "$panel_pid" 2> /dev/null || true
wait "$panel_pid" 2> /dev/null || true
start_xvfb 800x480
# small_screen_session LABEL SUFFIX [VARIABLE=VALUE ...]: the panel on the
# small screen; prints the window's size and saves the screen as
# out/homepanel-arm64-800x480SUFFIX.png.
small_screen_session() {
  local name="$1" suffix="$2" pid window connections_before picture="$hp_root/out/homepanel-arm64-800x480$2.png"
  shift 2
  connections_before="$(sim_connections "$sim_log")"
  (cd "$root/usr/share/homepanel/lamps" && exec env "$@" "$run/homepanel" > "$test_out/homepanel-800x480$suffix.log" 2>&1) &
  pid=$!
  pids+=("$pid")
  check "$name: the window appears" wait_until 90 window_shown "$title"
  window="$(find_window "$title")"
  [ -n "$window" ] || return 0
  check "$name: the panel connects" wait_until 30 connected_again "$connections_before"
  eval "$(xdotool getwindowgeometry --shell "$window")"
  small_width="$WIDTH" small_height="$HEIGHT"
  echo "        window ${WIDTH}x${HEIGHT} on the 800x480 screen"
  # Mapped is not yet painted: the picture is taken once the lowest visible
  # rows of the window (the status bar when it fits) are no longer one colour.
  local bottom=$((HEIGHT < 480 ? HEIGHT : 480))
  if wait_until 30 rows_painted $((bottom - 12)) "$work/rows.png"; then
    echo "  ok    $name: the window is painted"
  elif [ -z "$suffix" ]; then
    check "$name: the window is painted" false
  else
    # Qt 6.4 paints only fragments of this window at a scale below 1.
    echo "  note  $name: the window is not painted whole within 30 s (see the picture)"
  fi
  # Relay 1 is still on from step 4: its lamp lights once the simulator has
  # answered the new connection's state query (3 s late), then the picture.
  if [ -z "$suffix" ]; then
    check "$name: relay 1's lamp lights in the shrunk window" wait_until 30 small_relay1_lit "$X" "$Y"
  fi
  import -window root "$picture"
  kill -TERM "$pid" 2> /dev/null || true
  wait "$pid" 2> /dev/null || true
}
small_relay1_lit() {  # X Y: relay 1's button, shrunk as the window is, shows a lit lamp
  local b=() i
  for i in 0 1 2 3; do b+=($((relay1_button[i] * small_width / client_width))); done
  shoot "$test_out/relay1-small.png" "${b[2]}" "${b[3]}" $(($1 + b[0])) $(($2 + b[1]))
  more_coloured "$(colour_share "$test_out/relay1-small.png")" "$unlit_share"
}
connected_again() { [ "$(grep -c 'connected from' "$sim_log" || true)" -ge $(($1 + 2)) ]; }
rows_painted() {  # TOP FILE: succeeds when the screen's 10 rows from TOP are not one colour
  import -window root -crop "800x10+0+$1" +repage "$2"
  awk -v d="$(convert "$2" -format '%[fx:standard_deviation]' info:)" 'BEGIN { exit !(d > 0.02) }'
}
small_screen_session "as it opens" ""
# The window shrinks its content to fit the screen (scale 800/1264).
check "as it opens the window fits 800x480 (${small_width}x${small_height}; screenshot out/homepanel-arm64-800x480.png)" \
  test "$small_width" -le 800 -a "$small_height" -le 480
# 800/1264 and 480/740 (the client area): 0.63 fits both.
small_screen_session "scaled by 0.63" -scaled QT_SCALE_FACTOR=0.63
check "with QT_SCALE_FACTOR=0.63 the window fits 800x480 (${small_width}x${small_height})" \
  test "$small_width" -le 800 -a "$small_height" -le 480

if [ $failures -gt 0 ]; then
  fail "$failures check(s) failed (logs: $test_out)"
fi
say "all checks passed (logs: $test_out)"
