#!/usr/bin/env bash
# The Debian packages as a user meets them: build homepanel, homepanel-gateway
# and homepanel-common, run the validators, check that the gateway's package
# takes nothing of the window, install the single 1.0-1 package of before the
# split, edit its configuration and enable the gateway, upgrade to the three
# packages with apt, start the panel the way its menu entry does against the
# installed simulator, upgrade again, run the gateway, remove, purge, and
# install the gateway's package alone. The gateway's steps run when the
# gateway is built.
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
readonly all_packages=(homepanel homepanel-gateway homepanel-common)
# What a program of the window loads, and the gateway must not.
readonly window_libraries='libQt6Gui|libQt6Widgets|libX11|libxcb|libGL|libEGL|libOpenGL|libfontconfig|libfreetype|libxkbcommon'
readonly window_packages='libqt6gui6|libqt6widgets6|libx11|libxcb|libgl1|libegl1|libopengl0|fonts-|libfontconfig|libfreetype|libxkbcommon'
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
    echo "cleanup: purging the installed packages"
    dpkg --purge "${all_packages[@]}" > /dev/null 2>&1 || true
    systemctl disable homepanel-gateway.service > /dev/null 2>&1 || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

build_packages() {  # OUT_DIR [VERSION] -> prints the .deb files' paths, one a line
  HOMEPANEL_PACKAGE_OUT_DIR="$1" HOMEPANEL_PACKAGE_VERSION="${2:-}" "$root/scripts/package"
}
deb_of() {  # PACKAGE DEB...: the one of the .deb files that holds PACKAGE
  local package="$1" deb; shift
  for deb in "$@"; do
    [ "$(dpkg-deb -f "$deb" Package)" != "$package" ] || { echo "$deb"; return; }
  done
  fail "no $package among $*"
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

package_status() { dpkg-query -W -f='${Status}' "${1:-homepanel}" 2> /dev/null || true; }
known_to_dpkg() {
  case "$(package_status "${1:-homepanel}")" in ""|*" not-installed") return 1 ;; *) return 0 ;; esac
}
gateway_enabled() { [ "$(systemctl is-enabled homepanel-gateway.service 2> /dev/null)" = enabled ]; }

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

step "build the packages"
mapfile -t debs1 < <(build_packages "$work/v1")
[ ${#debs1[@]} -ge 2 ] || fail "scripts/package printed '${debs1[*]}', not the packages"
for deb in "${debs1[@]}"; do [ -f "$deb" ] || fail "scripts/package printed '$deb', not a file"; done
panel_deb1="$(deb_of homepanel "${debs1[@]}")"
common_deb1="$(deb_of homepanel-common "${debs1[@]}")"
version1="$(dpkg-deb -f "$panel_deb1" Version)"
pass "${debs1[*]} (version $version1)"
: > "$work/files"
for deb in "${debs1[@]}"; do
  dpkg-deb -x "$deb" "$work/tree"
  dpkg-deb -c "$deb" | awk '{ print $6 }' | sed 's|^\./|/|' >> "$work/files"
done
gateway_deb1=""
grep -qx /usr/bin/homepanel-gateway "$work/files" && gateway_deb1="$(deb_of homepanel-gateway "${debs1[@]}")"

step "validators"
lintian_ok=true
lintian --fail-on error,warning --display-info "${debs1[@]}" > "$work/lintian.log" 2>&1 || lintian_ok=false
grep -v 'running with root privileges' "$work/lintian.log" || true
$lintian_ok || fail "lintian found errors or warnings"
pass "lintian on ${#debs1[@]} packages: no errors, no warnings"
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

step "who owns what"
[ "$(dpkg-deb -f "$common_deb1" Architecture)" = all ] || fail "homepanel-common is not Architecture: all"
dpkg-deb -I "$common_deb1" conffiles | grep -qx "$conffile" || fail "$conffile is not a conffile of homepanel-common"
if dpkg-deb -c "$panel_deb1" | grep -q " \./etc/"; then fail "homepanel ships files in /etc; only homepanel-common may"; fi
pass "$conffile belongs to homepanel-common alone (Architecture: all)"
if [ -n "$gateway_deb1" ]; then
  dpkg-deb -c "$panel_deb1" | grep -q 'homepanel-gateway' && fail "homepanel ships a part of the gateway"
  depends="$(dpkg-deb -f "$gateway_deb1" Depends)"
  ! grep -qE "$window_packages" <<< "$depends" || fail "homepanel-gateway depends on the window's packages: $depends"
  needed="$(objdump -p "$work/tree/usr/bin/homepanel-gateway" | awk '$1 == "NEEDED" { print $2 }')"
  ! grep -qE "$window_libraries" <<< "$needed" || fail "homepanel-gateway links the window's libraries: $needed"
  for field in Replaces Breaks; do
    dpkg-deb -f "$gateway_deb1" "$field" | grep -q '^homepanel (<< ' || fail "homepanel-gateway has no $field: homepanel, for 1.0-1's files"
  done
  pass "homepanel-gateway depends on: $depends (no Qt Gui or Widgets, no fonts, no X)"
fi

step "install the single package of 1.0-1"
if [ "$(id -u)" -ne 0 ] || ! [ -w /var/lib/dpkg/status ]; then
  echo "SKIP: installing needs root and a writable dpkg database; the packages were built and validated only"
  exit "$exit_skipped"
fi
for package in "${all_packages[@]}"; do
  if known_to_dpkg "$package"; then
    fail "$package is on this machine already ($(package_status "$package")); this test installs and purges it, so purge it first: apt purge ${all_packages[*]}"
  fi
done
[ -n "$gateway_deb1" ] || fail "the gateway is not built, so there is no 1.0-1 package to upgrade from (is libmosquitto-dev installed?)"
single_deb="$("$here/single_1.0_package.sh" "$work/single" "${debs1[@]}")"
installed=true
DEBIAN_FRONTEND=noninteractive dpkg -i "$single_deb" < /dev/null > /dev/null || fail "dpkg -i $single_deb"
dpkg-query -W -f='${Conffiles}\n' homepanel | grep -q " $conffile " || fail "$conffile is not a conffile of 1.0-1"
start_simulator
title="Package test $$ panel"
set_key Title_Config Software_title "$title"
set_key NetWork_Config Port "$sim_port"
set_key NetWork_Config COL_Port "$sim_port"
cp "$conffile" "$work/edited.INI"
systemctl enable "$unit_name" > "$work/enable.log" 2>&1 || fail "systemctl enable $unit_name: $(cat "$work/enable.log")"
gateway_enabled || fail "$unit_name is not enabled after systemctl enable"
pass "1.0-1 installed, $conffile edited, $unit_name enabled"

step "upgrade to the three packages with apt"
# stdin closed: a conffile question would fail the install instead of waiting.
DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${debs1[@]}" < /dev/null > "$work/apt.log" 2>&1 \
  || fail "apt-get install ${debs1[*]}: $(tail -n 5 "$work/apt.log")"
for package in "${all_packages[@]}"; do
  [ "$(dpkg-query -W -f='${Version}' "$package")" = "$version1" ] || fail "$package is not at $version1 after the upgrade"
done
cmp -s "$conffile" "$work/edited.INI" || fail "the upgrade changed the edited $conffile"
[ "$(dpkg -S "$conffile" | cut -d: -f1)" = homepanel-common ] || fail "$conffile belongs to $(dpkg -S "$conffile") after the upgrade"
gateway_enabled || fail "the upgrade lost the enabled $unit_name"
pass "upgraded from 1.0-1 to $version1: the edited $conffile is kept (now homepanel-common's), $unit_name still enabled"
relay_command "RELAY-KEY-255,1,1" "RELAY-KEY-255,1,1,OK"
start_display

step "start the panel from its menu entry"
start_from_menu_entry
grep -q 'command RELAY-STATE-255$' "$sim_log" || fail "the panel never asked the simulator for the relay states"

step "upgrade to a higher version"
upstream1="${version1%-*}"
mapfile -t debs2 < <(build_packages "$work/v2" "$upstream1.1")
version2="$(dpkg-deb -f "${debs2[0]}" Version)"
dpkg --compare-versions "$version2" gt "$version1" || fail "$version2 is not above $version1"
for deb in "${debs2[@]}"; do dpkg-deb -c "$deb" | awk '{ print $6 }' | sed 's|^\./|/|' >> "$work/files"; done
DEBIAN_FRONTEND=noninteractive dpkg -i "${debs2[@]}" < /dev/null > /dev/null || fail "dpkg -i ${debs2[*]}"
for package in "${all_packages[@]}"; do
  [ "$(dpkg-query -W -f='${Version}' "$package")" = "$version2" ] || fail "the installed $package is not at $version2"
done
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
dpkg -r "${all_packages[@]}" < /dev/null > /dev/null || fail "dpkg -r ${all_packages[*]}"
[ "$(package_status homepanel-common)" = "deinstall ok config-files" ] || fail "homepanel-common is not in the state 'config-files' after remove"
cmp -s "$conffile" "$work/edited.INI" || fail "remove did not keep the edited $conffile"
[ ! -e /usr/lib/homepanel/homepanel ] && [ ! -L /usr/bin/homepanel ] || fail "remove left the programs"
pass "removed; the edited $conffile stays"

step "purge"
# homepanel, without a conffile, is gone with remove already.
to_purge=()
for package in "${all_packages[@]}"; do known_to_dpkg "$package" && to_purge+=("$package"); done
dpkg --purge "${to_purge[@]}" < /dev/null > /dev/null || fail "dpkg --purge ${to_purge[*]}"
systemctl disable "$unit_name" > /dev/null 2>&1 || true
installed=false
left=()
while read -r f; do
  f="${f%/}"
  case "$f" in
    "") continue ;;
    /etc/homepanel*|/usr/lib/homepanel*|/usr/share/homepanel*|/usr/share/doc/homepanel*|/usr/share/lintian/overrides*) ;;
    *) if [ -d "$f" ] && [ ! -L "$f" ]; then continue; fi ;;  # folders shared with others, like /usr/share/icons
  esac
  if [ -e "$f" ] || [ -L "$f" ]; then left+=("$f"); fi
done < <(sort -u "$work/files")
[ ${#left[@]} -eq 0 ] || fail "purge left ${left[*]}"
for package in "${all_packages[@]}"; do
  known_to_dpkg "$package" && fail "dpkg still lists $package after purge: $(package_status "$package")"
done
pass "purged; nothing of the packages is left on disk"

step "the gateway's package alone"
gateway_deb2="$(deb_of homepanel-gateway "${debs2[@]}")"
common_deb2="$(deb_of homepanel-common "${debs2[@]}")"
installed=true
DEBIAN_FRONTEND=noninteractive dpkg -i "$common_deb2" "$gateway_deb2" < /dev/null > /dev/null || fail "dpkg -i of the gateway's package alone"
known_to_dpkg homepanel && fail "installing the gateway's package brought homepanel"
loaded="$(ldd /usr/bin/homepanel-gateway)"
! grep -qE "$window_libraries" <<< "$loaded" || fail "the installed gateway loads the window's libraries: $loaded"
/usr/bin/homepanel-gateway --version | grep -q "^homepanel-gateway " || fail "the installed gateway does not start"
[ -f "$conffile" ] && [ -f "/usr/lib/systemd/system/$unit_name" ] || fail "the gateway alone lacks $conffile or its unit"
pass "homepanel-gateway and homepanel-common alone: the gateway starts, loads nothing of the window"
dpkg --purge homepanel-gateway homepanel-common < /dev/null > /dev/null || fail "dpkg --purge of the gateway's package"
installed=false
[ ! -e /etc/homepanel ] || fail "purging the gateway's package left /etc/homepanel"
pass "purged"
echo "package test: all steps passed"
