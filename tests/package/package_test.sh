#!/usr/bin/env bash
# The Debian package as a user meets it: build it, run the validators, install
# it with dpkg, start the panel the way its menu entry does against the
# installed simulator, upgrade with an edited configuration, remove, purge.
# The gateway's steps run when the package carries the gateway.
#
# Installing needs root and a usable dpkg (CI runs as root on a throwaway
# machine); elsewhere the test builds and validates, then says why it skips the
# rest (exit 77). It purges what it installed, even when a step fails.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
# shellcheck source=steps.sh
. "$here/steps.sh"

readonly exit_skipped=77
readonly max_exposure=2.0
readonly unit_name=homepanel-gateway.service
readonly conffile=/etc/homepanel/homepanel.INI
# The centre of every lamp picture is this colour, found nowhere else in the window.
readonly lamp_bulb_colour=FFFFEB
readonly lamp_bulb_least_pixels=30

work="$(mktemp -d)"
installed=false
cleanup() {
  local status=$?
  stop_started
  if [ "$status" -ne 0 ] && [ "$status" -ne "$exit_skipped" ]; then
    for log in "$work"/*.log; do
      [ -s "$log" ] && { echo "--- $(basename "$log") (last lines)"; tail -n 20 "$log"; }
    done
  fi
  if $installed; then
    echo "cleanup: purging the installed package"
    dpkg --purge homepanel > /dev/null 2>&1 || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

build_package() {  # OUT_DIR [VERSION] -> prints the .deb's path
  HOMEPANEL_PACKAGE_OUT_DIR="$1" HOMEPANEL_PACKAGE_VERSION="${2:-}" "$root/scripts/package" | tail -n 1
}

exposure_of() {  # UNIT_FILE -> the overall exposure of systemd's offline analysis
  systemd-analyze security --offline=true --no-pager "$1" \
    | sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\).*/\1/p'
}

check_unit_exposure() {
  local exposure
  exposure="$(exposure_of "$1")"
  [ -n "$exposure" ] || fail "systemd-analyze security gave no exposure for $1"
  awk -v e="$exposure" -v max="$max_exposure" 'BEGIN { exit !(e <= max) }' \
    || fail "exposure of $1 is $exposure, above $max_exposure"
  pass "systemd-analyze security --offline=true $1: exposure $exposure"
}

package_status() { dpkg-query -W -f='${Status}' homepanel 2> /dev/null || true; }
known_to_dpkg() {
  case "$(package_status)" in ""|*" not-installed") return 1 ;; *) return 0 ;; esac
}

# --- the display the panel is started on, and what can be seen on it
display=""
start_display() {
  Xvfb -displayfd 3 -screen 0 1400x900x24 -nolisten tcp 3> "$work/display" > "$work/xvfb.log" 2>&1 &
  remember_pid $!
  wait_for 20 "virtual X display" test -s "$work/display"
  display=":$(cat "$work/display")"
}

window_id() {  # TITLE -> id of the top-level window with that title
  xwininfo -display "$display" -root -children | awk -v t="\"$1\":" 'index($0, t) { print $1; exit }'
}
has_window() { [ -n "$(window_id "$1")" ]; }

bulb_pixels() {  # WINDOW_ID -> number of pixels of the lamp bulb's colour
  { import -display "$display" -window "$1" -depth 8 -format '%c' histogram:info:- 2> /dev/null || true; } \
    | awk -v c="#$lamp_bulb_colour " 'index(toupper($0), c) { sub(":", "", $1); n += $1 } END { print n + 0 }'
}
lamp_lit() { [ "$(bulb_pixels "$1")" -ge "$lamp_bulb_least_pixels" ]; }

# --- the installed simulator
sim_log="$work/sim.log"
sim_port=""
start_simulator() {
  # No sensor frames: the test talks the relay protocol to it as well.
  homepanel-controller-sim --port 0 --frame-interval-ms 0 > "$sim_log" 2>&1 &
  remember_pid $!
  wait_for 20 "simulator listening" grep -q '^listening on' "$sim_log"
  sim_port="$(sed -n 's/^listening on [^ ]* port \([0-9]*\).*/\1/p' "$sim_log" | head -n 1)"
}

relay_command() {  # TEXT EXPECTED_REPLY: one command on a connection of our own
  local fd reply=""
  exec {fd}<> "/dev/tcp/127.0.0.1/$sim_port"
  printf '%s' "$1" >&"$fd"
  read -r -t 10 -N "${#2}" reply <&"$fd" || true
  exec {fd}>&-
  [ "$reply" = "$2" ] || fail "the simulator answered '$reply' to $1, expected $2"
}

set_key() {  # SECTION KEY VALUE: sets a key (commented out or not) in the conffile
  sed -i "/^\[$1\]/,/^\[/ s|^;\{0,1\}$2=.*|$2=$3|" "$conffile"
  grep -qx "$2=$3" "$conffile" || fail "could not set $2 in $conffile"
}

# Starts what the menu entry starts, in its folder, and checks the window
# shows the conffile's title and lights relay 1's lamp from the installed
# pictures (the simulator has relay 1 on).
start_from_menu_entry() {
  local entry=/usr/share/applications/$desktop_id command path panel window
  command="$(sed -n 's/^Exec=//p' "$entry" | sed 's/ %[a-zA-Z]//g')"
  path="$(sed -n 's/^Path=//p' "$entry")"
  [ -n "$command" ] && [ -d "$path" ] || fail "the menu entry has no usable Exec/Path"
  # shellcheck disable=SC2086  # Exec is a command line
  (cd "$path" && DISPLAY="$display" QT_QPA_PLATFORM=xcb exec $command) > "$work/panel.log" 2>&1 &
  panel=$!
  remember_pid "$panel"
  wait_for 30 "window titled '$title'" has_window "$title"
  window="$(window_id "$title")"
  pass "the panel started from the menu entry shows the title set in $conffile"
  wait_for 30 "lamp of relay 1 lit from $path" lamp_lit "$window"
  process_alive "$panel" || fail "the panel ended"
  # An error box is captioned with the program's name (Qt's 1x1 helper window
  # has that name too, but no class).
  if xwininfo -display "$display" -root -children | grep -q '"homepanel": ("'; then
    fail "the panel shows an error box"
  fi
  pass "the panel lit relay 1's lamp from the installed pictures"
  kill "$panel"
  wait "$panel" 2> /dev/null || true
}

step "build the package"
deb1="$(build_package "$work/v1")"
[ -f "$deb1" ] || fail "scripts/package printed '$deb1', not a file"
version1="$(dpkg-deb -f "$deb1" Version)"
pass "$deb1 (version $version1)"
dpkg-deb -x "$deb1" "$work/tree"
dpkg-deb -c "$deb1" | awk '{ print $6 }' | sed 's|^\./|/|' > "$work/files"

step "validators"
lintian_ok=true
lintian --fail-on error,warning --display-info "$deb1" > "$work/lintian.log" 2>&1 || lintian_ok=false
grep -v 'running with root privileges' "$work/lintian.log" || true
$lintian_ok || fail "lintian found errors or warnings"
pass "lintian: no errors, no warnings"
desktop_files=("$work"/tree/usr/share/applications/*.desktop)
[ ${#desktop_files[@]} -eq 1 ] || fail "expected one menu entry, found ${#desktop_files[*]}"
desktop_id="$(basename "${desktop_files[0]}")"
out="$(desktop-file-validate "${desktop_files[0]}" 2>&1)" || fail "desktop-file-validate: $out"
[ -z "$out" ] || fail "desktop-file-validate: $out"
pass "desktop-file-validate $desktop_id: clean"
metainfo="$work/tree/usr/share/metainfo/${desktop_id%.desktop}.metainfo.xml"
out="$(appstreamcli validate --no-net "$metainfo" 2>&1)" || fail "appstreamcli validate: $out"
! grep -q '^[EW]:' <<< "$out" || fail "appstreamcli validate: $out"
pass "appstreamcli validate --no-net: $(tail -n 1 <<< "$out")"
for bin in "$work"/tree/usr/bin/*; do
  [ -f "$work/tree/usr/share/man/man1/$(basename "$bin").1.gz" ] || fail "no man page for /usr/bin/$(basename "$bin")"
done
pass "every program in /usr/bin has its man page"
packaged_unit="$work/tree/usr/lib/systemd/system/$unit_name"
if [ -f "$packaged_unit" ]; then check_unit_exposure "$packaged_unit"; else check_unit_exposure "$root/packaging/$unit_name"; fi

step "install with dpkg"
if [ "$(id -u)" -ne 0 ] || ! [ -w /var/lib/dpkg/status ]; then
  echo "SKIP: installing needs root and a writable dpkg database; the package was built and validated only"
  exit "$exit_skipped"
fi
if known_to_dpkg; then
  fail "homepanel is on this machine already ($(package_status)); this test installs and purges it, so purge it first: apt purge homepanel"
fi
installed=true
DEBIAN_FRONTEND=noninteractive dpkg -i "$deb1" < /dev/null || fail "dpkg -i $deb1"
while read -r f; do
  [ "${f%/}" = "$f" ] || continue
  [ -e "$f" ] || [ -L "$f" ] || fail "$f of the package is not on disk"
done < "$work/files"
[ "$(readlink -f /usr/bin/homepanel)" = /usr/lib/homepanel/homepanel ] || fail "/usr/bin/homepanel does not lead to the panel"
[ "$(readlink -f /usr/lib/homepanel/homepanel.INI)" = "$conffile" ] || fail "the panel's INI does not lead to $conffile"
dpkg-query -W -f='${Conffiles}\n' homepanel | grep -q " $conffile " || fail "$conffile is not a conffile"
pass "installed; every file in place, $conffile is a conffile"

step "start the panel from its menu entry"
start_simulator
title="Package test $$ panel"
set_key Title_Config Software_title "$title"
set_key NetWork_Config Port "$sim_port"
set_key NetWork_Config COL_Port "$sim_port"
relay_command "RELAY-KEY-255,1,1" "RELAY-KEY-255,1,1,OK"
start_display
start_from_menu_entry
grep -q 'command RELAY-STATE-255$' "$sim_log" || fail "the panel never asked the simulator for the relay states"
cp "$conffile" "$work/edited.INI"

step "upgrade to a higher version"
upstream1="${version1%-*}"
deb2="$(build_package "$work/v2" "$upstream1.1")"
version2="$(dpkg-deb -f "$deb2" Version)"
dpkg --compare-versions "$version2" gt "$version1" || fail "$version2 is not above $version1"
dpkg-deb -c "$deb2" | awk '{ print $6 }' | sed 's|^\./|/|' >> "$work/files"
# stdin closed: a conffile question would fail the install instead of waiting.
DEBIAN_FRONTEND=noninteractive dpkg -i "$deb2" < /dev/null || fail "dpkg -i $deb2"
[ "$(dpkg-query -W -f='${Version}' homepanel)" = "$version2" ] || fail "the installed version is not $version2"
cmp -s "$conffile" "$work/edited.INI" || fail "the upgrade changed the edited $conffile"
pass "upgraded to $version2 without a question; the edited $conffile is kept"
start_from_menu_entry

step "gateway"
if [ -x /usr/bin/homepanel-gateway ]; then
  . "$here/gateway_steps.sh"
else
  echo "SKIP: the package has no /usr/bin/homepanel-gateway (the gateway is not built), so its unit was only checked offline from packaging/"
fi

step "remove"
stop_started
dpkg -r homepanel < /dev/null > /dev/null || fail "dpkg -r homepanel"
[ "$(package_status)" = "deinstall ok config-files" ] || fail "not in the state 'config-files' after remove"
cmp -s "$conffile" "$work/edited.INI" || fail "remove did not keep the edited $conffile"
[ ! -e /usr/lib/homepanel/homepanel ] && [ ! -L /usr/bin/homepanel ] || fail "remove left the programs"
pass "removed; the edited $conffile stays"

step "purge"
dpkg --purge homepanel < /dev/null > /dev/null || fail "dpkg --purge homepanel"
installed=false
left=()
while read -r f; do
  f="${f%/}"
  case "$f" in
    "") continue ;;
    /etc/homepanel*|/usr/lib/homepanel*|/usr/share/homepanel*|/usr/share/doc/homepanel*) ;;
    *) if [ -d "$f" ] && [ ! -L "$f" ]; then continue; fi ;;  # folders shared with others, like /usr/share/icons
  esac
  if [ -e "$f" ] || [ -L "$f" ]; then left+=("$f"); fi
done < <(sort -u "$work/files")
[ ${#left[@]} -eq 0 ] || fail "purge left ${left[*]}"
known_to_dpkg && fail "dpkg still lists homepanel after purge: $(package_status)"
pass "purged; nothing of the package is left on disk"
echo "package test: all steps passed"
