# The Windows build under Wine, on a virtual X server; sourced by
# scripts/windows --test after it built and packed, which then calls
# run_windows_tests STAGE SETUP (the packed folder and the installer). It uses
# scripts/windows's variables cache, qt_prefix and triplet, its function
# dll_folders, and through it lib.sh's say, fail, check, wait_until,
# wait_for_line, start_controller_sim, stop_pid, stop_pids and layout_rect;
# the checks of the window come from window-checks.sh. Steps:
#   1. core_tests.exe and qt_tests.exe of build-windows/;
#   2. the packed folder's homepanel.exe against the Linux controller-sim:
#      title, a relay lit only after the simulator's reply, both connections,
#      a screenshot, a reconnect after the simulator restarts;
#   3. the packed panel's bars after two different frames, the window on a
#      1920x1080 screen at 144 dpi and on a 1366x768 one at 96 dpi;
#   4. the installer: silent install, the Start-menu entries, an upgrade that
#      keeps an edited INI, uninstalls that keep an edited INI unless asked.
# Screenshots and logs go to out/windows-test/.
# shellcheck shell=bash disable=SC2154

wine_bin=/usr/lib/wine/wine64
[ -x "$wine_bin" ] || wine_bin=wine
test_out="$hp_root/out/windows-test"
host_sim="$hp_root/build/tools/controller-sim/controller-sim"
. "$hp_root/scripts/window-checks.sh"
# The window's client area, its status bar and relay 1's button in it.
layout_rect client client_area
client_width="${client_area[2]}" client_height="${client_area[3]}"
layout_rect status_bar status_bar
layout_rect relay1 relay1_button
# Waits for Wine's first start of a program and its window (a cold Wine
# takes several seconds on a busy machine).
window_deadline=90

windows_path() { "$wine_bin" winepath -w "$1" 2> /dev/null | tr -d '\r'; }

# A private Wine prefix in the cache: the machine's ~/.wine stays untouched.
start_wine() {
  export WINEPREFIX="$cache/wine" WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    say "creating the Wine prefix $WINEPREFIX"
    "$wine_bin" wineboot --init > "$test_out/wineboot.log" 2>&1 || { cat "$test_out/wineboot.log" >&2; fail "wineboot failed"; }
  fi
  # A Windows machine has Tahoma, the panel's font. Debian's Wine keeps its
  # own fonts (fonts-wine) in a folder that its font list does not read, and
  # a new prefix's Fonts folder stays empty: they go there.
  local fonts="$WINEPREFIX/drive_c/windows/Fonts"
  [ -f "$fonts/tahoma.ttf" ] || cp /usr/share/wine/fonts/* "$fonts/"
  "$wine_bin" wineboot > /dev/null 2>&1 || true
  set_windows_version win10
}

# set_windows_version win10|win7: the Windows that Wine plays (Debian's Wine 8
# plays Windows 7 in a new prefix; the panel needs 10).
set_windows_version() {
  "$wine_bin" reg add 'HKCU\Software\Wine' /v Version /t REG_SZ /d "$1" /f > /dev/null 2>&1
}

# stop_wine: ends every program of the Wine prefix and waits for them.
stop_wine() {
  wineserver -k 2> /dev/null || true
  wineserver -w 2> /dev/null || true
}

# Wine's programs first, then the simulators and X servers (pids).
stop_everything() {
  [ -z "${WINEPREFIX:-}" ] || wineserver -k 2> /dev/null || true
  stop_pids
}

# ---------------------------------------------------------- the packed files

# subsystem EXE: the subsystem objdump names ("Windows GUI", "Windows CUI").
subsystem() { $triplet-objdump -p "$1" | sed -n 's/^Subsystem[[:space:]]*[0-9a-f]*[[:space:]]*(\(.*\))$/\1/p'; }

packed_files() {
  say "the packed folder: $stage_dir"
  check "homepanel.exe is a Windows GUI program (no console): $(subsystem "$stage_dir/homepanel.exe")" \
    test "$(subsystem "$stage_dir/homepanel.exe")" = "Windows GUI"
  check "controller-sim.exe stays a console program (it logs): $(subsystem "$stage_dir/controller-sim.exe")" \
    test "$(subsystem "$stage_dir/controller-sim.exe")" = "Windows CUI"
  local ini="$stage_dir/homepanel.INI"
  check "the INI holds only the panel's sections" \
    test "$(grep -o '^\[[A-Za-z_]*\]' "$ini" | tr -d '\r' | paste -s -d ' ')" = "[Title_Config] [NetWork_Config] [Device_Config]"
  check "the INI names nothing of Linux" bash -c '! grep -q -E "/etc/|CREDENTIALS_DIRECTORY|service|gateway" "$1"' _ "$ini"
  check "every line of the INI ends in CR LF" bash -c '! grep -q -v $'"'"'\r$'"'"' "$1"' _ "$ini"
}

# --------------------------------------------------------------- unit tests

# run_gtest NAME EXE PLATFORM [ARGUMENT...]: one test program under Wine with
# Qt's platform plugin PLATFORM; prints its skips with their reasons, fails
# on a failed test. Wine hands no QT_* variable of ours to a Windows program,
# so cmd sets them.
run_gtest() {
  local name="$1" exe="$2" platform="$3" log="$test_out/$1.log" path folder
  shift 3
  path="$(dll_folders | while read -r folder; do windows_path "$folder"; done | paste -s -d ';')"
  local settings="set QT_QPA_PLATFORM=$platform&& "
  # Qt's offscreen plugin on Windows reads fonts from a folder, not from the
  # system: Wine's own (Tahoma among them).
  [[ "$platform" != offscreen* ]] || settings+="set QT_QPA_FONTDIR=$(windows_path /usr/share/wine/fonts)&& "
  say "$name under Wine, platform $platform (log: $log)"
  local status=0
  (cd "$hp_root/build-windows" &&
     WINEPATH="$path" "$wine_bin" cmd /c "$settings$(windows_path "$exe") --gtest_color=no $*" > "$log" 2>&1) || status=$?
  tr -d '\r' < "$log" > "$log.txt" && mv "$log.txt" "$log"
  grep -E '^\[  PASSED  \]|^\[  SKIPPED \] [0-9]+ test|^\[  FAILED  \] ' "$log" | sed 's/^/  /' || true
  # Each skip with the reason the test gave (the lines between "Skipped" and
  # the "[  SKIPPED ]" line).
  awk '/: Skipped$/ { reason = ""; taking = 1; next }
       taking && /^\[  SKIPPED \] [A-Za-z]/ { sub(/ \([0-9]+ ms\)$/, "", $0); print "  skipped " substr($0, 14) ": " reason; taking = 0; next }
       taking && NF { reason = reason (reason ? " " : "") $0 }' "$log"
  check "$name: every test passed or was skipped with a reason" test "$status" -eq 0
}

# ---------------------------------------------------- the panel and the sim

# start_sim LOG [ARGUMENT...]: the Linux simulator, on the port of the one
# before (a free one the first time).
sim_port=""
start_sim() {
  local log="$1"
  shift
  start_controller_sim "$host_sim" "$log" --address 127.0.0.1 --port "${sim_port:-0}" "$@" \
    || fail "controller-sim did not start"
}
stop_sim() { stop_pid "$sim_pid"; }

# set_ini FILE KEY VALUE: sets an existing key (whatever its section), keeps the CRLF.
set_ini() {
  sed -i "s|^$2=.*|$2=$3\r|" "$1"
}

# point_ini FILE TITLE [COL_PORT]: the panel's INI FILE gets the window title
# TITLE and the simulator's port for both connections (the sensor connection
# on COL_PORT when given).
point_ini() {
  set_ini "$1" Software_title "$2"
  set_ini "$1" Port "$sim_port"
  set_ini "$1" COL_Port "${3:-$sim_port}"
}

# client_origin WINDOW: the client area's top left on the screen. Without a
# window manager Wine draws the frame itself, inside the X window.
client_origin() {
  local X Y WIDTH HEIGHT WINDOW SCREEN frame
  eval "$(xdotool getwindowgeometry --shell "$1")"
  frame=$(((WIDTH - client_width) / 2))
  echo "$((X + frame)) $((Y + HEIGHT - client_height - frame))"
}

# panel_session TITLE SHOT SIM_LOG: with a panel just started (its INI says
# TITLE and the simulator's port), checks the window, a relay lamp that lights
# only after the simulator's reply, and saves the screenshot SHOT.
panel_session() {
  local title="$1" shot="$2" sim_log="$3" window
  check "the window \"$title\" appears" wait_until "$window_deadline" window_shown "$title"
  window="$(find_window "$title")"
  [ -n "$window" ] || return 0
  read -r origin_x origin_y < <(client_origin "$window")
  check "the panel opens its relay and sensor connections to the simulator" \
    wait_until 30 sim_has_two_connections "$sim_log"
  relay1_lights_on_reply "$sim_log"
  shoot "$shot" "$client_width" "$client_height" "$origin_x" "$origin_y"
  shoot "$test_out/status-bar.png" "${status_bar[2]}" "${status_bar[3]}" \
    $((origin_x + status_bar[0])) $((origin_y + status_bar[1]))
  echo "  screenshot: $shot"
}

panel_against_simulator() {
  local run="$test_out/folder" sim_log="$test_out/controller-sim.log" title="Home Panel under Wine"
  say "homepanel.exe from the packed folder against the Linux controller-sim"
  rm -rf "$run"
  cp -r "$stage_dir" "$run"
  start_sim "$sim_log" --latency-ms 3000
  point_ini "$run/homepanel.INI" "$title"
  # Started from its folder, as Explorer does: the lamps are read from there.
  (cd "$run" && exec "$wine_bin" homepanel.exe > "$test_out/homepanel.log" 2>&1) &
  local panel_pid=$!
  panel_session "$title" "$hp_root/out/homepanel-wine.png" "$sim_log"

  # The simulator goes away and comes back on the same port.
  stop_sim
  start_sim "$test_out/controller-sim-again.log"
  check "after the simulator restarts the panel reconnects both connections" \
    wait_until 60 sim_has_two_connections "$test_out/controller-sim-again.log"
  shoot "$test_out/after-reconnect.png" "$client_width" "$client_height" "$origin_x" "$origin_y"
  stop_sim
  kill "$panel_pid" 2> /dev/null || true
  stop_wine
}

# ------------------------------------------------- the bars after two frames

# bar_fill BAR SHOT: the share of the bar BAR that its chunk fills in the
# screenshot SHOT of the client area, measured on the bar's middle three columns: the chunk is green (G
# well above R), the groove dark grey.
bar_fill() {
  local bar
  layout_rect "$1" bar
  convert "$2" -crop "3x${bar[3]}+$((bar[0] + bar[2] / 2 - 1))+${bar[1]}" +repage -fx '(g - r) > 0.12' -format '%[fx:mean]' info:
}

# bars_show SHOT BAR=SHARE...: every bar filled to its share (of its range)
# within 4 % of the bar's height.
bars_show() {
  local shot="$1" pair bar share fill
  shift
  for pair in "$@"; do
    bar="${pair%=*}" share="${pair#*=}"
    fill="$(bar_fill "$bar" "$shot")"
    awk -v f="$fill" -v s="$share" 'BEGIN { d = f - s * 168 / 170; exit !(d < 0.04 && d > -0.04) }' || return 1
  done
}

# shoot_showing_bars SHOT BAR=SHARE...: a screenshot of the client area in
# which the bars show those shares.
shoot_showing_bars() {
  shoot "$1" "$client_width" "$client_height" "$origin_x" "$origin_y" && bars_show "$@"
}

bars_report() {
  local shot="$1" bar line=""
  for bar in ProgressBar1 ProgressBar14 ProgressBar17 ProgressBar18 ProgressBar19 ProgressBar20 ProgressBar21; do
    line+=" $bar $(bar_fill "$bar" "$shot")"
  done
  echo "  fills:$line"
}

# frame_shows_bars N SHOT TEMPERATURES VOLTAGE T17 T18 T19 T20 T21 ANALOG:
# sends the panel a frame of five temperatures and sixteen equal voltages
# (hundredths), then checks the bars ProgressBar17 to 21 show the shares T17
# to T21 and ProgressBar1 and 14 the share ANALOG (screenshot SHOT).
frame_shows_bars() {
  local n="$1" shot="$2" frame_lines
  frame_lines=("temperature $3" "analog$(for _ in {1..16}; do printf ' %s' "$4"; done)")
  check "after frame $n every bar shows its reading (screenshot $shot)" wait_until 20 frames_then_bars_show "$shot" \
    ProgressBar17="$5" ProgressBar18="$6" ProgressBar19="$7" ProgressBar20="$8" ProgressBar21="$9" \
    ProgressBar1="${10}" ProgressBar14="${10}"
  bars_report "$shot"
}

# frames_then_bars_show SHOT BAR=SHARE...: sends frame_lines again once every
# frame sent before has gone out, then looks. The panel drops a read that holds
# two frames, and on a busy machine Wine can read both in one however far apart
# they were sent; sending them again, the bars show them as soon as one read
# brings one frame.
frames_sent=0
frames_then_bars_show() {
  local line
  if [ "$(grep -c '^sent$' "$frames_log")" -ge "$frames_sent" ]; then
    for line in "${frame_lines[@]}"; do
      echo "$line" >&"${FRAMES[1]}"
      frames_sent=$((frames_sent + 1))
    done
  fi
  shoot_showing_bars "$@"
}

bars_follow_frames() {
  local run="$test_out/folder-frames" title="Home Panel bars under Wine" window
  local sim_log="$test_out/controller-sim-frames.log" frames_log="$test_out/frames.log"
  local frame1="$hp_root/out/homepanel-wine-frame1.png" frame2="$hp_root/out/homepanel-wine-frame2.png"
  say "the packed panel's bars after two frames of a sensor controller of the check's own"
  rm -rf "$run"
  cp -r "$stage_dir" "$run"
  start_sim "$sim_log"
  coproc FRAMES { exec python3 "$hp_root/scripts/windows-frames.py" > "$frames_log" 2>&1; }
  frames_pid=$FRAMES_PID
  wait_for_line "$frames_log" listening "$frames_pid" 20 || { cat "$frames_log" >&2; fail "windows-frames.py did not start"; }
  point_ini "$run/homepanel.INI" "$title" "$(sed -n 's/listening on port //p' "$frames_log")"
  (cd "$run" && exec "$wine_bin" homepanel.exe > "$test_out/homepanel-frames.log" 2>&1) &
  local panel_pid=$!
  check "the window \"$title\" appears" wait_until "$window_deadline" window_shown "$title"
  window="$(find_window "$title")"
  if [ -n "$window" ] && check "the panel connects to the sensor controller" wait_until 30 grep -q connected "$frames_log"; then
    read -r origin_x origin_y < <(client_origin "$window")
    # Frame 1: temperatures 20, 40, 60, 80, 100 degrees; every voltage 1.5 V
    # (the bar shows whole volts: 1 of 5).
    frame_shows_bars 1 "$frame1" "2000 4000 6000 8000 10000" 150 0.16 0.32 0.48 0.64 0.80 0.2
    # Frame 2: the temperatures the other way round, every voltage 4.5 V.
    frame_shows_bars 2 "$frame2" "10000 8000 6000 4000 2000" 450 0.80 0.64 0.48 0.32 0.16 0.8
    check "the bars of the two screenshots differ" bash -c '
      a="$(convert "$1" -crop 660x175+600+500 +repage -format %# info:)"
      b="$(convert "$2" -crop 660x175+600+500 +repage -format %# info:)"
      [ "$a" != "$b" ]' _ "$frame1" "$frame2"
  fi
  eval "exec ${FRAMES[1]}>&-"
  kill "$frames_pid" "$panel_pid" 2> /dev/null || true
  stop_sim
  stop_wine
}

# ------------------------------------------------- the window on small screens

# set_wine_dpi DPI: what winecfg's "Screen resolution" sets (the user's
# setting, and the machine's that Wine falls back to).
set_wine_dpi() {
  "$wine_bin" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$1" /f > /dev/null 2>&1
  "$wine_bin" reg add 'HKCC\Software\Fonts' /v LogPixels /t REG_DWORD /d "$1" /f > /dev/null 2>&1
}

# window_fits DPI WxH: the packed panel on a screen of that size with Wine set
# to that many dots per inch (Windows' 100 % is 96, 150 % is 144): its window,
# frame included, lies on the screen. Screenshot out/homepanel-wine-<DPI>dpi-<WxH>.png.
window_fits() {
  local dpi="$1" size="$2" run="$test_out/folder-fit" title="Home Panel at $1 dpi" window
  local shot="$hp_root/out/homepanel-wine-${1}dpi-$2.png" saved_display="$DISPLAY" saved_xvfb="$xvfb_pid"
  local sim_log="$test_out/controller-sim-fit.log"
  say "the packed panel on a $size screen at $dpi dpi"
  stop_wine
  start_xvfb "$size"
  set_wine_dpi "$dpi"
  rm -rf "$run"
  cp -r "$stage_dir" "$run"
  start_sim "$sim_log"
  point_ini "$run/homepanel.INI" "$title"
  (cd "$run" && exec "$wine_bin" homepanel.exe > "$test_out/homepanel-fit-$dpi.log" 2>&1) &
  local panel_pid=$!
  check "the window \"$title\" appears" wait_until "$window_deadline" window_shown "$title"
  window="$(find_window "$title")"
  if [ -n "$window" ]; then
    check "both connections come up" wait_until 30 sim_has_two_connections "$sim_log"
    local X Y WIDTH HEIGHT SCREEN
    eval "$(xdotool getwindowgeometry --shell "$window")"
    echo "  window ${WIDTH}x${HEIGHT}+$X+$Y on a ${size} screen"
    # Not a fit by a window drawn smaller: at DPI the design is DPI/96 times
    # 1264 pixels wide, and only the height should have had to give.
    check "the window is drawn at $dpi dpi (${WIDTH} px wide)" test "$WIDTH" -ge $((client_width * dpi / 96 * 85 / 100))
    check "the whole window lies on the ${size} screen at $dpi dpi" \
      test "$X" -ge 0 -a "$Y" -ge 0 -a $((X + WIDTH)) -le "${size%x*}" -a $((Y + HEIGHT)) -le "${size#*x}"
    shoot "$shot"
    echo "  screenshot: $shot"
  fi
  kill "$panel_pid" 2> /dev/null || true
  stop_sim
  stop_wine
  set_wine_dpi 96
  stop_wine
  stop_pid "$xvfb_pid"
  export DISPLAY="$saved_display"
  xvfb_pid="$saved_xvfb"
}

# ----------------------------------------------------------------- installer

# The shortcut's strings are UTF-16, each after its length (which strings
# may take for a first character); the folder is the one that is exactly it.
lnk_has_working_folder() {
  # (Through the environment: awk -v would read the backslashes as escapes.)
  strings -e l "$1" | folder="$2" awk '$0 == ENVIRON["folder"] || substr($0, 2) == ENVIRON["folder"] { found = 1 } END { exit !found }'
}

installer_round() {
  local user install start_menu key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\homepanel'
  local title="Installed Home Panel" sim_log="$test_out/controller-sim-installed.log"
  user="$(basename "$("$wine_bin" cmd /c echo %USERPROFILE% 2> /dev/null | tr -d '\r' | tr '\\' /)")"
  install="$WINEPREFIX/drive_c/users/$user/AppData/Local/Programs/homepanel"
  start_menu="$WINEPREFIX/drive_c/users/$user/AppData/Roaming/Microsoft/Windows/Start Menu/Programs"
  say "the installer under Wine: $install"
  rm -rf "$install"

  # On Windows 7 the installer stops (exit status 3) and installs nothing.
  set_windows_version win7
  local status=0
  "$wine_bin" "$setup_file" /S > /dev/null 2>&1 || status=$?
  check "on Windows 7 the installer stops (exit status $status) and installs nothing" \
    bash -c '[ "$1" -eq 3 ] && ! test -e "$2"' _ "$status" "$install"
  set_windows_version win10
  check "a silent install succeeds" "$wine_bin" "$setup_file" /S
  check "the program is installed per user under LOCALAPPDATA" test -f "$install/homepanel.exe"
  check "the INI is installed beside it" test -f "$install/homepanel.INI"
  check "the Start-menu entry \"Home Panel\" exists" test -f "$start_menu/Home Panel.lnk"
  check "the Start-menu entry for the simulator exists" test -f "$start_menu/Home Panel Controller Simulator.lnk"
  check "the Start-menu entry \"Home Panel settings\" exists" test -f "$start_menu/Home Panel settings.lnk"
  check "it opens the installed INI in Notepad" bash -c 'strings -e l "$1" | grep -q -i "notepad.exe" &&
    strings -e l "$1" | grep -q -F "$2"' _ "$start_menu/Home Panel settings.lnk" "$(windows_path "$install")\homepanel.INI"
  check "the installer carries a version resource ($(installer_version))" test -n "$(installer_version)"
  check "the installer says it needs Windows 10 or later" bash -c 'strings -e l "$1" | grep -q "Windows 10 or later"' _ "$setup_file"
  check "\"Apps & features\" lists it" bash -c '"$1" reg query "$2" /v DisplayName 2>/dev/null | grep -q "Home Panel"' _ "$wine_bin" "$key"
  # A shortcut keeps its working folder as text: it must be the install folder.
  local install_windows
  install_windows="$(windows_path "$install")"
  check "the entry's working folder is the install folder" \
    lnk_has_working_folder "$start_menu/Home Panel.lnk" "$install_windows"

  # The user edits the INI: a title of their own, the simulator's port.
  start_sim "$sim_log" --latency-ms 3000
  point_ini "$install/homepanel.INI" "$title"
  # Through the shortcut, as a user starts it: its working folder is where
  # the lamps come from.
  "$wine_bin" start "$(windows_path "$start_menu/Home Panel.lnk")" > "$test_out/start.log" 2>&1 &
  panel_session "$title" "$test_out/installed.png" "$sim_log"
  stop_sim
  stop_wine

  check "an upgrade (the installer again) succeeds" "$wine_bin" "$setup_file" /S
  check "the upgrade keeps the edited INI" grep -q "^Software_title=$title" "$install/homepanel.INI"

  # A silent uninstall keeps the edited INI and nothing else of ours.
  uninstall_silently "$install"
  check "the silent uninstall keeps the edited INI" grep -q "^Software_title=$title" "$install/homepanel.INI"
  check "and leaves nothing else in the install folder" \
    test "$(find "$install" -mindepth 1 | sed "s|^$install/||" | paste -s -d ' ')" = "homepanel.INI"
  check "the uninstaller removes the Start-menu entries" \
    bash -c '! ls "$1"/Home\ Panel*.lnk > /dev/null 2>&1' _ "$start_menu"
  check "the uninstaller removes the \"Apps & features\" entry" \
    bash -c '! "$1" reg query "$2" > /dev/null 2>&1' _ "$wine_bin" "$key"

  # Installed again over the kept INI, then removed with it when asked.
  check "an install over the kept INI succeeds" "$wine_bin" "$setup_file" /S
  check "the install keeps that INI" grep -q "^Software_title=$title" "$install/homepanel.INI"
  uninstall_silently "$install" /RemoveSettings
  check "an uninstall asked to remove the settings removes the install folder" bash -c '! test -e "$1"' _ "$install"

  # An INI nobody edited goes with the program.
  check "a fresh install succeeds" "$wine_bin" "$setup_file" /S
  uninstall_silently "$install"
  check "a silent uninstall of an unedited install removes the install folder" bash -c '! test -e "$1"' _ "$install"
}

# The installer's version resource: its ProductVersion string.
installer_version() {
  strings -e l -n 3 "$setup_file" | grep -A1 -x ProductVersion | tail -n 1
}

# uninstall_silently FOLDER [OPTION...]: the uninstaller copies itself away
# and returns at once; nothing else of Wine runs then, so waiting for Wine's
# last program to end waits for the uninstaller.
uninstall_silently() {
  local folder="$1"
  shift
  "$wine_bin" "$folder/uninstall.exe" /S "$@"
  wineserver -w 2> /dev/null || true
}

# run_windows_tests STAGE SETUP: every step on the packed folder STAGE and
# the installer SETUP.
run_windows_tests() {
  stage_dir="$1" setup_file="$2"
  rm -rf "$test_out"
  mkdir -p "$test_out"
  trap stop_everything EXIT
  packed_files
  start_xvfb 1400x900
  start_wine
  local qt_tests="$hp_root/build-windows/tests/qt_tests.exe"
  # Run with the Windows platform plugin (GDI, the Windows style, the real
  # window system), what users get: the text widths (the offscreen plugin's
  # FreeType Tahoma comes out wider under Wine) and how the bars' paints
  # reach the screen.
  local text_fit='ThemedWindow.NoTextRunsIntoItsNeighbour*:WindowFit.ThemedTextsStayApart*'
  local with_windows="$text_fit:SensorPaintPasses.*:*SensorStepsOnScreen*"
  run_gtest core_tests "$hp_root/build-windows/tests/core_tests.exe" offscreen
  echo "  (qt_tests: $text_fit runs with the Windows platform plugin only, and"
  echo "   SensorPaintPasses.*:*SensorStepsOnScreen* again with it, below)"
  run_gtest qt_tests "$qt_tests" offscreen "--gtest_filter=-$text_fit"
  run_gtest qt_tests-windows-plugin "$qt_tests" windows "--gtest_filter=$with_windows"
  # The window fitted to the virtual screens of tests/app/screens/ (a path
  # without a drive: Qt splits the platform's options at colons).
  local screen
  for screen in 1366x768 1920x1080-150; do
    run_gtest "qt_tests-fit-$screen" "$qt_tests" "offscreen:configfile=../tests/app/screens/$screen.json" \
      "--gtest_filter=WindowFit.*:-$text_fit"
  done
  panel_against_simulator
  bars_follow_frames
  window_fits 144 1920x1080
  window_fits 96 1366x768
  installer_round
  stop_everything
  trap - EXIT
  if [ "$failures" -gt 0 ]; then
    fail "$failures check(s) failed under Wine (logs and screenshots: $test_out)"
  fi
  say "every check passed under Wine (logs and screenshots: $test_out)"
}
