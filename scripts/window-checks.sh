# Checks of the panel's window on a virtual X server, shared by the tests of
# the packed panels (scripts/windows-test.sh under Wine, scripts/arm64-test.sh
# under qemu-user); sourced after lib.sh, whose fail, check, wait_until and
# pids they use. From the caller: test_out (logs and pictures go there) and,
# for the relay checks, relay1_button (layout_rect relay1) and origin_x and
# origin_y (the client area's top left on the screen).
# shellcheck shell=bash disable=SC2154

# start_xvfb WxH: a virtual X server of that size; sets xvfb_pid and DISPLAY.
start_xvfb() {
  local size="$1" number_file="$test_out/xvfb-$1.display"
  rm -f "$number_file"
  Xvfb -displayfd 3 -screen 0 "${size}x24" -nolisten tcp 3> "$number_file" 2> "$test_out/xvfb-$size.log" &
  xvfb_pid=$!
  pids+=("$xvfb_pid")
  wait_until 20 test -s "$number_file" || fail "Xvfb did not start (log: $test_out/xvfb-$size.log)"
  DISPLAY=":$(cat "$number_file")"
  export DISPLAY
}

# find_window TITLE: the X window of that title, once it is mapped.
find_window() {
  xdotool search --onlyvisible --name "^$1\$" 2> /dev/null | head -n 1
}
window_shown() { [ -n "$(find_window "$1")" ]; }

# shoot FILE [W H X Y]: a screenshot of the screen or of a part of it.
shoot() {
  if [ $# -eq 1 ]; then
    import -window root "$1"
  else
    import -window root -crop "$2x$3+$4+$5" +repage "$1"
  fi
}

# The share of strongly coloured pixels in a picture: a lit lamp is a
# saturated halo, the unlit button is grey.
colour_share() {
  convert "$1" -colorspace HSL -channel G -separate +channel -threshold 35% -format '%[fx:mean]' info:
}
more_coloured() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a > b + 0.05) }'; }

relay1_share() {
  shoot "$test_out/relay1-now.png" "${relay1_button[2]}" "${relay1_button[3]}" \
    $((origin_x + relay1_button[0])) $((origin_y + relay1_button[1]))
  colour_share "$test_out/relay1-now.png"
}
relay1_lit() { more_coloured "$(relay1_share)" "$unlit_share"; }
relay1_dark() { ! more_coloured "$1" "$unlit_share"; }

# The simulator's log counts the panel's connections and its replies.
sim_connections() { grep -c "connected from" "$1" 2> /dev/null || true; }
sim_has_two_connections() { [ "$(sim_connections "$1")" -ge 2 ]; }
sim_replies() { grep -c "reply $2" "$1" 2> /dev/null || true; }
# Every relay-state query the panel sent is answered (at least one).
startup_queries_answered() {
  local asked answered
  asked="$(grep -c 'command RELAY-STATE-255' "$1" 2> /dev/null || true)"
  answered="$(sim_replies "$1" RELAY-STATE-255)"
  [ "$answered" -ge 1 ] && [ "$answered" -ge "$asked" ]
}

# relay1_lights_on_reply SIM_LOG: with the panel connected to the simulator
# that writes SIM_LOG (and answers after 3 s), clicks relay 1 and checks that
# its lamp lights after the simulator's reply, not before. Pictures in
# test_out: relay1-unlit.png, relay1-waiting.png, relay1-lit.png.
relay1_lights_on_reply() {
  local sim_log="$1" replies_before share_waiting
  # The panel asks for the relays' states on connecting and again a second
  # after it started (when it is connected by then). A click while those are
  # unanswered puts its command behind them, and with the simulator's latency
  # the answers can come in one read, which the panel takes as one reply: the
  # click is made once every query is answered. The first answer comes 3 s
  # late, after the second query was sent if it was sent at all.
  check "the simulator answered the panel's start-up state queries" \
    wait_until 30 startup_queries_answered "$sim_log"
  # At rest (the simulator's relays are all off) relay 1's lamp is dark.
  unlit_share="$(relay1_share)"
  cp "$test_out/relay1-now.png" "$test_out/relay1-unlit.png"
  replies_before="$(sim_replies "$sim_log" RELAY-KEY-255,1,1)"
  xdotool mousemove $((origin_x + relay1_button[0] + relay1_button[2] / 2)) \
    $((origin_y + relay1_button[1] + relay1_button[3] / 2)) click 1
  # A picture taken before the simulator's reply shows the lamp still dark.
  share_waiting="$(relay1_share)"
  cp "$test_out/relay1-now.png" "$test_out/relay1-waiting.png"
  if [ "$(sim_replies "$sim_log" RELAY-KEY-255,1,1)" -eq "$replies_before" ]; then
    check "before the simulator's reply the lamp is still dark" relay1_dark "$share_waiting"
  else
    echo "  note  the reply came before the picture; the dark-before-reply check did not run"
  fi
  check "the click sends relay 1's key command" wait_until 20 grep -q 'command RELAY-KEY-255,1,1' "$sim_log"
  check "the simulator confirms relay 1" wait_until 20 grep -q 'reply RELAY-KEY-255,1,1' "$sim_log"
  check "then the lamp of relay 1 lights" wait_until 20 relay1_lit
  cp "$test_out/relay1-now.png" "$test_out/relay1-lit.png"
}
