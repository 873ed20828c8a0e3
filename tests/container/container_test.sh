#!/usr/bin/env bash
# The gateway's image and the add-on's image as users meet them, under podman
# (run by scripts/container --test, as root):
#   container_test.sh IMAGE ADDON_IMAGE CONTROLLER_SIM
# A private mosquitto (with a password) and the simulator on the host's
# loopback; the containers use the host's network. It checks the image: a
# missing configuration, the device and states arriving, a relay command, the
# user, the read-only root, memory, stop -> "offline", a restart without
# migration traffic; then the add-on's image with its options and a stand-in
# for the Supervisor's MQTT service. It measures the time from `podman run` to
# the first discovery document and the gateway's memory.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
# shellcheck source=../package/steps.sh
. "$root/tests/package/steps.sh"
# shellcheck source=../../scripts/container-engine.sh
. "$root/scripts/container-engine.sh"

[ $# -eq 3 ] || { echo "usage: $0 IMAGE ADDON_IMAGE CONTROLLER_SIM" >&2; exit 2; }
image="$1" addon_image="$2" sim="$3"
readonly gateway_uid=1000
readonly rss_limit_kb=$((20 * 1024))
readonly user=gateway password="test-$RANDOM-$RANDOM"
readonly discovery_topic=homeassistant/device/homepanel-gateway/config

work="$(mktemp -d)"
chmod 0755 "$work"
engine_setup "$work"
name="homepanel-test-$$"
secret="homepanel-test-password-$$"
containers=()
cleanup() {
  local status=$? c
  for c in "${containers[@]}"; do podman rm -f "$c" > /dev/null 2>&1 || true; done
  podman secret rm "$secret" > /dev/null 2>&1 || true
  podman volume rm -f "$name-data" > /dev/null 2>&1 || true
  stop_started
  if [ "$status" -ne 0 ]; then
    for log in "$work"/*.log; do
      [ -s "$log" ] && { echo "--- $(basename "$log") (last lines)"; tail -n 15 "$log"; }
    done
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# Another architecture's image (scripts/container --arch) is run as that
# architecture, so that podman does not warn on every start.
[ -z "${HOMEPANEL_CONTAINER_EMULATED:-}" ] || engine_run_options+=(--arch "$HOMEPANEL_CONTAINER_EMULATED")
run() { podman run "${engine_run_options[@]}" "$@"; }
now_ms() { date +%s%3N; }

# --- the broker (a password, as users run it) and the simulator
broker_log="$work/mosquitto.log"
broker_port=""
start_broker() {
  local attempt pid
  mosquitto_passwd -b -c "$work/passwords" "$user" "$password" 2> /dev/null
  # Hashes only; mosquitto reads it after dropping root for its own user.
  chmod 0644 "$work/passwords"
  for attempt in 1 2 3 4 5; do
    broker_port=$((20000 + RANDOM % 20000))
    printf 'listener %s 127.0.0.1\nallow_anonymous false\npassword_file %s\npersistence false\nlog_dest stdout\nlog_type all\n' \
      "$broker_port" "$work/passwords" > "$work/mosquitto.conf"
    stdbuf -oL mosquitto -c "$work/mosquitto.conf" > "$broker_log" 2>&1 &
    pid=$!
    wait_for 20 "broker start (try $attempt)" eval "grep -q ' running$' '$broker_log' 2> /dev/null || ! kill -0 $pid 2> /dev/null"
    if process_alive "$pid"; then remember_pid "$pid"; return; fi
  done
  fail "no private broker could start: $(cat "$broker_log")"
}
mqtt() { echo -h 127.0.0.1 -p "$broker_port" -u "$user" -P "$password"; }
# One retained message's payload, or nothing within 5 s.
retained() {
  # shellcheck disable=SC2046
  mosquitto_sub $(mqtt) -i "test-read-$$" -t "$1" -C 1 -W 5 2> /dev/null || true
}

sim_log="$work/sim.log"
start_simulator() {
  "$sim" --port 0 --frame-interval-ms 500 > "$sim_log" 2>&1 &
  remember_pid $!
  wait_for 20 "simulator listening" grep -q '^listening on' "$sim_log"
  sim_port="$(sed -n 's/^listening on [^ ]* port \([0-9]*\).*/\1/p' "$sim_log" | head -n 1)"
}

write_config() {  # FILE: the packaged INI pointed at the simulator and the broker
  sed -e "/^\[NetWork_Config\]/,/^\[/ s|^Port=.*|Port=$sim_port|" \
      -e "/^\[NetWork_Config\]/,/^\[/ s|^COL_Port=.*|COL_Port=$sim_port|" \
      -e "/^\[MQTT_Config\]/,/^\[/ s|^;\{0,1\}Port=.*|Port=$broker_port|" \
      -e "/^\[MQTT_Config\]/,/^\[/ s|^;\{0,1\}Username=.*|Username=$user|" \
      -e "/^\[MQTT_Config\]/,/^\[/ s|^;\{0,1\}PasswordFile=.*|PasswordFile=mqtt-password|" \
      -e "s|^Light3=.*|Light3=Container lamp|" \
      "$root/packaging/homepanel.INI" > "$1"
  chmod 0644 "$1"
}

host_pid_of() { podman inspect --format '{{.State.Pid}}' "$1"; }
status_value() {  # CONTAINER KEY: a line of /proc/<pid>/status of its main process
  awk -v k="$2:" '$1 == k { print $2 }' "/proc/$(host_pid_of "$1")/status"
}

start_broker
start_simulator

step "a container without a configuration"
status=0
run --rm --network host "$image" > "$work/missing.log" 2>&1 || status=$?
[ "$status" -eq 2 ] || fail "exit status $status without a configuration, expected 2: $(cat "$work/missing.log")"
[ "$(wc -l < "$work/missing.log")" -eq 1 ] || fail "expected one line, got: $(cat "$work/missing.log")"
grep -q '/config/homepanel.INI' "$work/missing.log" || fail "the line does not say what to mount: $(cat "$work/missing.log")"
pass "one line, exit 2: $(cat "$work/missing.log")"

step "the gateway in its container"
write_config "$work/homepanel.INI"
printf '%s' "$password" | podman secret create "$secret" - > /dev/null
podman volume create "$name-data" > /dev/null
# shellcheck disable=SC2046
mosquitto_sub $(mqtt) -i "test-watch-$$" -t 'homepanel/#' -t 'homeassistant/#' -v > "$work/mqtt.log" 2>&1 &
remember_pid $!
wait_for 20 "subscriber on the broker" grep -q "as test-watch-$$" "$broker_log"
start_gateway() {
  containers+=("$name")
  # The tmpfs: podman 4.3 cannot place a secret on a read-only root (its
  # mount point cannot be made); Docker needs none.
  run -d --name "$name" --network host --read-only --tmpfs /run/secrets:mode=0755 \
    -v "$work/homepanel.INI:/config/homepanel.INI:ro" -v "$name-data:/data" \
    --secret "$secret,target=mqtt-password,uid=$gateway_uid,gid=$gateway_uid,mode=0400" \
    "$image" > /dev/null
}
first_mark="$(wc -l < "$broker_log")"
started_ms="$(now_ms)"
start_gateway
wait_for 60 "discovery document from the container" grep -q "^$discovery_topic " "$work/mqtt.log"
discovery_ms=$(( $(now_ms) - started_ms ))
pass "the device document arrived $discovery_ms ms after podman run"
grep "^$discovery_topic " "$work/mqtt.log" | grep -q 'Container lamp' || fail "the device document lacks the caption from the INI"
wait_for 30 "relay states" grep -q '^homepanel/relay/3/state ' "$work/mqtt.log"
wait_for 30 "a sensor value" grep -q '^homepanel/analog/[0-9]*/state [0-9]' "$work/mqtt.log"
pass "relay states and sensor values arrive"

step "a relay command through the container"
# shellcheck disable=SC2046
mosquitto_pub $(mqtt) -i "test-command-$$" -t homepanel/relay/3/set -m ON
wait_for 30 "the simulator switching relay 3" grep -q 'command RELAY-KEY-255,3,1' "$sim_log"
wait_for 30 "relay 3 confirmed ON" grep -q '^homepanel/relay/3/state ON$' "$work/mqtt.log"
pass "ON reached the simulator and the confirmed state came back"

step "inside the container"
uid="$(status_value "$name" Uid)"
[ "$uid" = "$gateway_uid" ] || fail "the gateway runs as uid $uid, expected $gateway_uid"
pass "the gateway (PID 1) runs as uid $uid, not root"
[ "$(podman inspect --format '{{.HostConfig.ReadonlyRootfs}}' "$name")" = true ] || fail "the root filesystem is not read-only"
if podman exec "$name" sh -c 'echo x > /usr/lib/homepanel-gateway/written' 2> /dev/null; then
  fail "the gateway's user could write into the root filesystem"
fi
pass "the root filesystem is read-only"
rss_kb="$(status_value "$name" VmRSS)"
if [ -n "${HOMEPANEL_CONTAINER_EMULATED:-}" ]; then
  # scripts/container --arch: PID 1 is qemu-user-static running the
  # gateway, and its memory is mostly the emulator's own.
  pass "the RSS of qemu running the $HOMEPANEL_CONTAINER_EMULATED gateway: $rss_kb kB (emulation: no bound)"
else
  [ "$rss_kb" -lt "$rss_limit_kb" ] || fail "the gateway's RSS is $rss_kb kB, above $rss_limit_kb kB"
  pass "the gateway's RSS: $rss_kb kB (under $rss_limit_kb kB)"
fi
podman logs "$name" > "$work/container.log" 2>&1
grep -q 'homepanel-gateway .* started' "$work/container.log" || fail "the container's log lacks the gateway's start line"
pass "the log carries the gateway's own lines: $(head -n 1 "$work/container.log")"

step "stop"
stop_started_ms="$(now_ms)"
podman stop --time 10 "$name" > /dev/null
stop_ms=$(( $(now_ms) - stop_started_ms ))
exit_code="$(podman inspect --format '{{.State.ExitCode}}' "$name")"
[ "$exit_code" = 0 ] || fail "the gateway exited with $exit_code on podman stop: $(podman logs --tail 5 "$name" 2>&1)"
[ "$(retained homepanel/status)" = offline ] || fail "homepanel/status is not a retained 'offline' after stop"
pass "podman stop: exit 0 after $stop_ms ms, 'offline' retained"

step "a restart with the same /data"
# Counted over the broker's log from a line on: the gateway's empty retained
# messages (clearing a topic, as a migration does).
clears_since() {
  tail -n +$(($1 + 1)) "$broker_log" | grep 'Received PUBLISH from homepanel-gateway' | grep -c '(0 bytes)' || true
}
# The first start clears only what the broker holds of ours (nothing, on a
# fresh broker) and leaves its record of retained topics in /data: the
# restart must find it there, and clear nothing.
first_clears="$(clears_since "$first_mark")"
volume="$(podman volume inspect --format '{{.Mountpoint}}' "$name-data")"
find "$volume" -name '*.topics' | grep -q . || fail "the first start left no record of its topics in /data"
podman rm "$name" > /dev/null
mark="$(wc -l < "$broker_log")"
start_gateway
wait_for 60 "'online' after the restart" eval "tail -n +$((mark + 1)) '$broker_log' | grep -q \"Received PUBLISH from homepanel-gateway .*'homepanel/status'\""
wait_for 60 "the device document after the restart" eval "tail -n +$((mark + 1)) '$broker_log' | grep -q \"Received PUBLISH from homepanel-gateway .*'$discovery_topic'\""
cleared="$(clears_since "$mark")"
[ "$cleared" -eq 0 ] || fail "the restart cleared $cleared topics (migration traffic); the record in /data was not used"
pass "the first start cleared $first_clears topics and left its record in /data; the restart cleared none"
podman stop --time 10 "$name" > /dev/null

step "the add-on's image"
token="$(head -c 16 /dev/urandom | od -An -tx1 | tr -d ' \n')"
start_standin() {  # MODE [ARGS]: the Supervisor stand-in; sets standin_port
  rm -f "$work/standin.port"
  /usr/bin/python3 "$here/supervisor_standin.py" "$work/standin.port" "$token" "$@" > "$work/standin.log" 2>&1 &
  standin_pid=$!
  remember_pid "$standin_pid"
  wait_for 20 "the Supervisor stand-in listening" test -s "$work/standin.port"
  standin_port="$(cat "$work/standin.port")"
}
stop_standin() { kill "$standin_pid" 2> /dev/null || true; wait "$standin_pid" 2> /dev/null || true; }
write_options() {  # CONTROLLER_HOST [DISCOVERY_PREFIX]
  mkdir -p "$work/addon-data"
  cat > "$work/addon-data/options.json" <<JSON
{"controller_host": "$1", "relay_port": $sim_port, "sensor_port": $sim_port, "poll_seconds": 10,
 "discovery_prefix": "${2:-homeassistant}", "verbose": false,
 "relays": {"light1": "Kitchen", "light2": "Hall"}, "inputs": {"input1": "Front door"}, "broker": {}}
JSON
}
run_addon() {  # NAME SUPERVISOR_ADDRESS [podman run options]
  local container="$1" address="$2"; shift 2
  containers+=("$container")
  run --name "$container" --network host -v "$work/addon-data:/data" \
    -e "SUPERVISOR_TOKEN=$token" -e "HOMEPANEL_SUPERVISOR_ADDRESS=$address" "$@" "$addon_image"
}
one_line_exit_2() {  # LOG WORDS
  local status="$1" log="$2" words="$3"
  [ "$status" -eq 2 ] || fail "the add-on exited with $status, expected 2: $(cat "$log")"
  [ "$(wc -l < "$log")" -eq 1 ] || fail "expected one line in the add-on's log, got: $(cat "$log")"
  grep -q "$words" "$log" || fail "the line does not say '$words': $(cat "$log")"
}

start_standin enabled 127.0.0.1 "$broker_port" "$user" "$password"
write_options 127.0.0.1
# shellcheck disable=SC2046
mosquitto_sub $(mqtt) -i "test-addon-watch-$$" -t "$discovery_topic" -v > "$work/addon-mqtt.log" 2>&1 &
remember_pid $!
wait_for 20 "subscriber on the broker" grep -q "as test-addon-watch-$$" "$broker_log"
run_addon "$name-addon" "127.0.0.1:$standin_port" -d > /dev/null
wait_for 60 "the add-on's device document" grep -q Kitchen "$work/addon-mqtt.log"
doc="$(grep Kitchen "$work/addon-mqtt.log" | tail -n 1)"
grep -q 'Front door' <<< "$doc" && grep -q 'Hall' <<< "$doc" || fail "the device document lacks the captions from the options"
grep -q 'GET /services/mqtt' "$work/standin.log" || fail "the add-on never asked the Supervisor for the MQTT service"
pass "the device appears with the captions from the options, over the broker the MQTT service named"
[ "$(status_value "$name-addon" Uid)" = "$gateway_uid" ] || fail "the add-on's gateway runs as root"
pass "the add-on's gateway runs as uid $gateway_uid"
[ "$(stat -c '%a %u' "$work/addon-data/gateway/../gateway")" = "700 $gateway_uid" ] || fail "/data/gateway is not the gateway's own"
podman stop --time 10 "$name-addon" > /dev/null
[ "$(podman inspect --format '{{.State.ExitCode}}' "$name-addon")" = 0 ] || fail "the add-on did not exit with 0 on stop"
pass "the add-on stops with exit 0"

status=0
write_options ""
run_addon "$name-addon-bad" "127.0.0.1:$standin_port" > "$work/bad-option.log" 2>&1 || status=$?
one_line_exit_2 "$status" "$work/bad-option.log" controller_host
pass "a missing controller_host: $(cat "$work/bad-option.log")"

# A value only the gateway's own rules refuse: its line names the value.
status=0
write_options 127.0.0.1 'bad/#'
run_addon "$name-addon-badprefix" "127.0.0.1:$standin_port" > "$work/bad-prefix.log" 2>&1 || status=$?
one_line_exit_2 "$status" "$work/bad-prefix.log" "DiscoveryPrefix = 'bad/#'"
pass "a discovery prefix the gateway refuses: $(cat "$work/bad-prefix.log")"

stop_standin
start_standin disabled
write_options 127.0.0.1
status=0
run_addon "$name-addon-noservice" "127.0.0.1:$standin_port" > "$work/no-service.log" 2>&1 || status=$?
one_line_exit_2 "$status" "$work/no-service.log" "Mosquitto broker add-on"
pass "no MQTT service: $(cat "$work/no-service.log")"

stop_standin
status=0
run_addon "$name-addon-nosupervisor" "127.0.0.1:$standin_port" > "$work/no-supervisor.log" 2>&1 || status=$?
one_line_exit_2 "$status" "$work/no-supervisor.log" "cannot reach the Supervisor"
pass "no Supervisor: $(cat "$work/no-supervisor.log")"

echo
echo "container test: all steps passed; first discovery document $discovery_ms ms after podman run, gateway RSS $rss_kb kB, stop $stop_ms ms"
