#!/usr/bin/env bash
# Many homes on one broker: N gateways (own ClientId and BaseTopic each, one
# discovery prefix) against one private mosquitto on loopback, every gateway
# with its own connections to one controller-sim that streams sensor frames
# (every 250 ms) to each. After a settling time it measures, over a window:
# each gateway's RSS and CPU, mosquitto's, and the messages per second the
# broker received and sent (its $SYS counters).
#   bench/many_gateways.sh [GATEWAYS] [WINDOW_SECONDS]   (default 50 and 30)
# Needs a plain build (scripts/build plain) and mosquitto-clients.
set -euo pipefail
. "$(dirname "$0")/../scripts/lib.sh"
count="${1:-50}"
window="${2:-30}"
settle=20
build="$hp_root/build"
work="$(mktemp -d -t homepanel-many.XXXXXX)"
trap 'stop_pids_and_remove "$work"' EXIT
trap 'exit 1' INT TERM

start_controller_sim "$build/tools/controller-sim/controller-sim" "$work/sim.log" --port 0
# The broker's $SYS counters every second.
start_mosquitto_on_free_port "$work/mosquitto.conf" "$work/mosquitto.log" "sys_interval 1"
broker_rss_alone=$(awk '/VmRSS/ { print $2 }' "/proc/$broker_pid/status")

gateway_pids=()
for ((i = 1; i <= count; ++i)); do
  write_gateway_ini "$work/gw$i.INI" "$sim_port" "$broker_port" "ClientId=home-$i" "BaseTopic=home-$i"
  STATE_DIRECTORY="$work/state$i" "$build/src/gateway/homepanel-gateway" --config "$work/gw$i.INI" > "$work/gw$i.log" 2>&1 &
  pids+=($!)
  gateway_pids+=($!)
done
sleep "$settle"
connected=$(grep -l "MQTT: connected to" "$work"/gw*.log | wc -l)

ticks() {  # utime + stime of a process, in clock ticks
  awk '{ print $14 + $15 }' "/proc/$1/stat"
}
sys_counter() {
  mosquitto_sub -h 127.0.0.1 -p "$broker_port" -t "\$SYS/broker/messages/$1" -C 1 -W 5
}

declare -A start_ticks
for pid in "${gateway_pids[@]}" "$broker_pid"; do start_ticks[$pid]=$(ticks "$pid"); done
received0=$(sys_counter received)
sent0=$(sys_counter sent)
start_ns=$(date +%s%N)
sleep "$window"
elapsed_ns=$(($(date +%s%N) - start_ns))
received1=$(sys_counter received)
sent1=$(sys_counter sent)

hz=$(getconf CLK_TCK)
gateway_ticks=0
gateway_rss=0
gateway_pss=0
for pid in "${gateway_pids[@]}"; do
  # PSS: the shared libraries (Qt, libmosquitto) counted once over all.
  gateway_pss=$((gateway_pss + $(awk '/^Pss:/ { print $2 }' "/proc/$pid/smaps_rollup")))
  gateway_ticks=$((gateway_ticks + $(ticks "$pid") - start_ticks[$pid]))
  gateway_rss=$((gateway_rss + $(awk '/VmRSS/ { print $2 }' "/proc/$pid/status")))
done
broker_ticks=$(($(ticks "$broker_pid") - start_ticks[$broker_pid]))
broker_rss=$(awk '/VmRSS/ { print $2 }' "/proc/$broker_pid/status")

awk -v n="$count" -v up="$connected" -v gt="$gateway_ticks" -v grss="$gateway_rss" -v gpss="$gateway_pss" -v brss0="$broker_rss_alone" -v bt="$broker_ticks" \
    -v brss="$broker_rss" -v hz="$hz" -v ns="$elapsed_ns" -v r0="$received0" -v r1="$received1" \
    -v s0="$sent0" -v s1="$sent1" -v load="$(cut -d" " -f1-3 /proc/loadavg)" 'BEGIN {
  s = ns / 1e9
  printf "gateways: %d (%d connected), window %.1f s, load average %s\n", n, up, s, load
  printf "per gateway: RSS %.1f MB (PSS %.1f MB), CPU %.2f %%\n", grss / n / 1024, gpss / n / 1024, 100 * gt / hz / s / n
  printf "mosquitto: RSS %.1f MB (%.1f MB alone, %.0f kB more per gateway), CPU %.1f %% (%.3f %% per gateway)\n", brss / 1024, brss0 / 1024, (brss - brss0) / n, 100 * bt / hz / s, 100 * bt / hz / s / n
  printf "broker messages/s: received %.0f (%.1f per gateway), sent %.0f\n", (r1 - r0) / s, (r1 - r0) / s / n, (s1 - s0) / s
}'
