# The gateway's steps of the package test, sourced by package_test.sh once the
# package is installed and the conffile points at the simulator: its unit
# checked offline, then its ExecStart started by hand (systemd may not run
# here) against a private broker on a free loopback port.

unit="/usr/lib/systemd/system/$unit_name"
[ -f "$unit" ] || fail "/usr/bin/homepanel-gateway is installed without $unit"
out="$(systemd-analyze verify --man=no "$unit" 2>&1)" || fail "systemd-analyze verify $unit: $out"
[ -z "$out" ] || fail "systemd-analyze verify $unit: $out"
pass "systemd-analyze verify $unit: clean"
check_unit_exposure "$unit"

broker_log="$work/mosquitto.log"
broker_port=""
broker_running() { grep -q ' running$' "$broker_log"; }
broker_settled() { broker_running || ! process_alive "$1"; }
start_broker() {
  local attempt pid
  for attempt in 1 2 3 4 5; do
    broker_port=$((20000 + RANDOM % 20000))
    printf 'listener %s 127.0.0.1\nallow_anonymous true\npersistence false\nlog_dest stdout\nlog_type all\n' \
      "$broker_port" > "$work/mosquitto.conf"
    # Line-buffered: the log tells when it listens and who subscribed.
    stdbuf -oL mosquitto -c "$work/mosquitto.conf" > "$broker_log" 2>&1 &
    pid=$!
    wait_for 20 "broker start (try $attempt)" broker_settled "$pid"
    if process_alive "$pid"; then remember_pid "$pid"; return; fi
  done
  fail "no private broker could start: $(cat "$broker_log")"
}

start_broker
set_key MQTT_Config Host 127.0.0.1
set_key MQTT_Config Port "$broker_port"

# Subscribed before the gateway starts, so its first messages are seen. Its
# availability, not its first message: that is the look before it publishes
# anything, and a SIGTERM then rightly leaves no record of published topics.
mosquitto_sub -h 127.0.0.1 -p "$broker_port" -i package-test -t 'homepanel/status' -v -C 1 -W 60 > "$work/mqtt.log" 2>&1 &
subscriber=$!
remember_pid "$subscriber"
wait_for 20 "subscriber on the broker" grep -q 'as package-test' "$broker_log"

exec_start="$(sed -n 's/^ExecStart=//p' "$unit")"
# StateDirectory= as systemd would hand it over: the record of published
# topics stays in the test's folder.
state_directory="$(sed -n 's/^StateDirectory=//p' "$unit")"
[ "$state_directory" = homepanel-gateway ] || fail "$unit gives no StateDirectory=homepanel-gateway"
# shellcheck disable=SC2086  # ExecStart is a command line
STATE_DIRECTORY="$work/state" $exec_start > "$work/gateway.log" 2>&1 &
gateway=$!
remember_pid "$gateway"
wait "$subscriber" || fail "no availability from the gateway on homepanel/status (gateway log: $(cat "$work/gateway.log"))"
pass "the gateway started by its ExecStart published: $(head -c 200 "$work/mqtt.log")"
process_alive "$gateway" || fail "the gateway ended: $(cat "$work/gateway.log")"
kill -TERM "$gateway"
gateway_status=0
wait "$gateway" || gateway_status=$?
[ "$gateway_status" -eq 0 ] || fail "the gateway exited with $gateway_status on SIGTERM"
pass "the gateway exits with 0 on SIGTERM"
ls "$work/state"/*.topics > /dev/null 2>&1 || fail "the gateway recorded no published topics in \$STATE_DIRECTORY"
pass "the gateway records the topics it published in \$STATE_DIRECTORY"
# The broker's address is part of the edited configuration from now on.
cp "$conffile" "$work/edited.INI"
