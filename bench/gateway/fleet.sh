#!/usr/bin/env bash
# A gateway in front of a fleet: 100 devices (kvr-webhost with the extension and the device
# libraries) on the loopback addresses 127.0.1.1 to 127.0.1.100 and one gateway with a route
# to each. Reads every device's name through the gateway at once (kvr-client --all-routes),
# then kills 10 devices and stops 10 more (SIGSTOP: the kernel still accepts their
# connections, nothing answers, as a device behind a black hole), and reads again. Prints the
# fan-out times, each route's outcome and the gateway's RSS; judges nothing. Loopback only.
#
#   flock /work/.bench.lock bench/gateway/fleet.sh
#
# KVR_PRESET (default release); KVR_BENCH_DEVICES (default 100); KVR_BENCH_TIMEOUT_MS, the
# gateway's HuxTimeoutMs (default 2000); devices and gateway are pinned to KVR_BENCH_CPUS
# (default 0-7), the client to KVR_BENCH_CLIENT_CPUS (default 8-11).
set -euo pipefail
case "${1:-}" in -h | --help) sed -n '2,/^[^#]/s/^# \{0,1\}//p' "$0"; exit 0 ;; esac
cd "$(dirname "$0")/../.."
devices="${KVR_BENCH_DEVICES:-100}"
timeout_ms="${KVR_BENCH_TIMEOUT_MS:-2000}"
cpus="${KVR_BENCH_CPUS:-0-7}"
client_cpus="${KVR_BENCH_CLIENT_CPUS:-8-11}"
port="${KVR_BENCH_PORT:-18481}"
if ((devices < 21)); then
  echo "fleet.sh: KVR_BENCH_DEVICES=$devices: the run kills 10 devices and stops 10 more, so it needs at least 21" >&2
  exit 2
fi
. bench/gateway/prepare.sh

start_host() { # name, listen address, registry, then more options
  local name="$1" listen="$2" registry="$3"
  shift 3
  taskset -c "$cpus" "$build/bin/kvr-webhost" --listen "$listen" \
    --extension "$work/libKVRWebService.so" --library-path "$work" --registry-file "$registry" \
    --io-threads 1 "$@" >"$work/$name.log" 2>&1 &
  echo $!
}

device_pids=()
routes=""
for i in $(seq "$devices"); do
  cat > "$work/device-$i.reg" <<REG
Windows Registry Editor Version 5.00

[HKEY_LOCAL_MACHINE\\SOFTWARE\\Trelvon\\KVR\\Device]
"DeviceName"="device-$i"
"ParameterStore"="device-$i.store"
REG
  device_pids+=("$(start_host "device-$i" "127.0.1.$i:$port" "$work/device-$i.reg" --threads 4)")
  routes+="\"10.0.1.$i.1.1\"=\"http://127.0.1.$i:$port/KVRWebService.dll\""$'\n'
done
pids+=("${device_pids[@]}")
cat > "$work/gateway.reg" <<REG
Windows Registry Editor Version 5.00

[HKEY_LOCAL_MACHINE\\SOFTWARE\\Trelvon\\KVR]
"HuxCommunicationEnabled"=dword:00000001
"HuxConnectTimeoutMs"=dword:$(printf %08x "$timeout_ms")
"HuxTimeoutMs"=dword:$(printf %08x "$timeout_ms")

[HKEY_LOCAL_MACHINE\\SOFTWARE\\Trelvon\\KVR\\Routes]
$routes
REG
host_pid="$(start_host gateway "127.0.0.1:$port" "$work/gateway.reg" --threads 256 \
  --max-connections-per-address 512)"
wait_until_listening "$work/gateway.log"
for i in $(seq "$devices"); do
  wait_until_listening "$work/device-$i.log"
done

fan_out() { # label
  local start end
  start="$(date +%s%N)"
  taskset -c "$client_cpus" "$build/bin/kvr-client" --timeout 30 \
    --url "http://127.0.0.1:$port/KVRWebService.dll" --all-routes read identity.name \
    >"$work/$1.out" 2>"$work/$1.err" || true
  end="$(date +%s%N)"
  echo "$1: fan-out to $devices routes in $(((end - start) / 1000000)) ms," \
    "$(grep -c 'identity.name="device-' "$work/$1.out") answered," \
    "$(grep -c ' error: ' "$work/$1.out") failed; load average $(cut -d' ' -f1-3 /proc/loadavg)"
}

echo "gateway RSS at start: $(awk '/VmRSS/ {print $2, $3}' /proc/"$host_pid"/status)"
fan_out "warm-up"
fan_out "all up"
sort -V "$work/all up.out" | sed 's/^/  /' | head -3
echo "  ..."
for i in $(seq 1 10); do kill -KILL "${device_pids[$((i - 1))]}"; done
for i in $(seq 11 20); do kill -STOP "${device_pids[$((i - 1))]}"; done
fan_out "10 killed, 10 stopped"
echo "each route's outcome (route timeout $timeout_ms ms):"
sort -V "$work/10 killed, 10 stopped.out" | sed 's/^/  /'
echo "gateway RSS after: $(awk '/VmRSS/ {print $2, $3}' /proc/"$host_pid"/status)"
for i in $(seq 11 20); do kill -CONT "${device_pids[$((i - 1))]}"; done
