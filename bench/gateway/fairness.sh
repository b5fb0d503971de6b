#!/usr/bin/env bash
# One gateway A with three routes: to device B, which answers at once; to a peer that trickles
# its answer out a byte at a time over KVR_BENCH_TRICKLE_SECONDS (default 5); and to a peer
# whose kernel takes connections and requests in while nothing ever reads them (a black hole).
# 64 connections (KVR_BENCH_SLOW_CONNECTIONS) keep calls to the two slow routes going, each
# sending its next call 10 ms after an answer, while 4 connections read 10 objects through the
# route to B and 4 more read them on A itself. Every answer of the measured reads is checked
# (status 200 and a ppRdData of the full length: a routed call A could not carry answers with
# an empty one), and the failures and latencies are printed with the calls to the slow routes
# and the routes' states at the end. A runs with the defaults HuxMaxCallsPerRoute 4 and
# HuxMaxCallsInFlight 8. Judges nothing. Loopback only.
#
#   flock /work/.bench.lock bench/gateway/fairness.sh
#
# A on KVR_BENCH_GATEWAY_CPUS (default 4-7), B and the slow peers on KVR_BENCH_DEVICE_CPUS
# (default 0-3), the load on 8-14; KVR_BENCH_SECONDS (default 20).
set -euo pipefail
case "${1:-}" in -h | --help) sed -n '2,/^[^#]/s/^# \{0,1\}//p' "$0"; exit 0 ;; esac
cd "$(dirname "$0")/../.."
seconds="${KVR_BENCH_SECONDS:-20}"
trickle_seconds="${KVR_BENCH_TRICKLE_SECONDS:-5}"
slow_connections="${KVR_BENCH_SLOW_CONNECTIONS:-64}"
device_cpus="${KVR_BENCH_DEVICE_CPUS:-0-3}"
gateway_cpus="${KVR_BENCH_GATEWAY_CPUS:-4-7}"
port="${KVR_BENCH_PORT:-18781}"
. bench/gateway/prepare.sh
printf 'Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Trelvon\\KVR\\Device]\n"ParameterStore"="b.store"\n' >"$work/b.reg"
cat > "$work/a.reg" <<REG
Windows Registry Editor Version 5.00

[HKEY_LOCAL_MACHINE\\SOFTWARE\\Trelvon\\KVR]
"HuxCommunicationEnabled"=dword:00000001

[HKEY_LOCAL_MACHINE\\SOFTWARE\\Trelvon\\KVR\\Device]
"ParameterStore"="a.store"

[HKEY_LOCAL_MACHINE\\SOFTWARE\\Trelvon\\KVR\\Routes]
"10.0.0.2.1.1"="http://127.0.0.1:$((port + 1))/KVRWebService.dll"
"10.0.0.3.1.1"="http://127.0.0.1:$((port + 2))/KVRWebService.dll"
"10.0.0.4.1.1"="http://127.0.0.1:$((port + 3))/KVRWebService.dll"
REG
start_host() { # name, cpus, port, then more options
  local name="$1" cpus="$2" listen="127.0.0.1:$3"
  shift 3
  taskset -c "$cpus" "$build/bin/kvr-webhost" --listen "$listen" \
    --extension "$work/libKVRWebService.so" --library-path "$work" \
    --registry-file "$work/$name.reg" "$@" >"$work/$name.log" 2>&1 &
  pids+=($!)
  wait_until_listening "$work/$name.log"
}
start_host b "$device_cpus" "$((port + 1))" --threads 64
start_host a "$gateway_cpus" "$port" --threads 256 --io-threads 16 \
  --max-connections-per-address 256

# Ten reads of identity and status objects, 64 bytes each, on A itself and through each route.
records="$(python3 -c '
import base64, struct
objects = [0x10000001, 0x10000002, 0x10000003, 0x10000004, 0x10010001, 0x10010002, 0x10010003,
           0x10010005, 0x10010006, 0x10010008]
print(base64.b64encode(b"".join(struct.pack("<III", 0xF080, o, 64) for o in objects)).decode())')"
for target in 0.0.0.0.0.0 10.0.0.2.1.1 10.0.0.3.1.1 10.0.0.4.1.1; do
  printf '%s' "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body><u:ReadWrite xmlns:u=\"urn:orilux.com:service:halvorn:1\"><netId>$target</netId><nPort>851</nPort><indexGroup>61568</indexGroup><indexOffset>10</indexOffset><cbRdLen>720</cbRdLen><pwrData>$records</pwrData></u:ReadWrite></s:Body></s:Envelope>" >"$work/$target.xml"
done
post() { # url, request file
  curl -s -H 'Content-Type: text/xml; charset=utf-8' --data-binary "@$2" "$1"
}
url="http://127.0.0.1:$port/KVRWebService.dll"
# What B answers is what the trickling peer sends; a full answer's ppRdData sets the length
# every checked answer must have.
post "http://127.0.0.1:$((port + 1))/KVRWebService.dll" "$work/0.0.0.0.0.0.xml" >"$work/answer.xml"
expected="$(python3 -c '
import re, sys
print(len(re.search(r"<ppRdData[^>]*>([^<]*)</ppRdData>", open(sys.argv[1]).read()).group(1)))' \
  "$work/answer.xml")"
[ "$expected" -gt 0 ] || { echo "device B gave no read data" >&2; exit 1; }
taskset -c "$device_cpus" python3 bench/gateway/slow_peers.py trickle "$((port + 2))" \
  "$work/answer.xml" "$trickle_seconds" &
pids+=($!)
taskset -c "$device_cpus" python3 bench/gateway/slow_peers.py blackhole "$((port + 3))" &
pids+=($!)
sleep 0.5

load() { # cpus, connections, seconds, request file, expected length, pause ms
  taskset -c "$1" wrk -t 2 -c "$2" -d "${3}s" -T 60s --latency -s bench/gateway/checked_post.lua \
    "$url" -- "$4" "$5" "$6" | grep RESULT
}
half=$((slow_connections / 2))
load 12 "$half" "$((seconds + 2))" "$work/10.0.0.3.1.1.xml" 0 10 >"$work/trickle.out" &
slow_trickle=$!
load 13 "$half" "$((seconds + 2))" "$work/10.0.0.4.1.1.xml" 0 10 >"$work/blackhole.out" &
slow_blackhole=$!
sleep 1
load 8-9 4 "$seconds" "$work/10.0.0.2.1.1.xml" "$expected" 0 >"$work/healthy.out" &
healthy=$!
load 10-11 4 "$seconds" "$work/0.0.0.0.0.0.xml" "$expected" 0 >"$work/local.out" &
local_reads=$!
wait "$healthy" "$local_reads"
routes="$(taskset -c 10 "$build/bin/kvr-client" --url "$url" routes 2>&1 || true)"
wait "$slow_trickle" "$slow_blackhole" || true
echo "with $slow_connections connections calling the trickling and the black-holed route:"
echo "  through the healthy route (4 connections): $(cat "$work/healthy.out")"
echo "  local reads on the gateway (4 connections): $(cat "$work/local.out")"
echo "  calls to the trickling route: $(cat "$work/trickle.out")"
echo "  calls to the black-holed route: $(cat "$work/blackhole.out")"
echo "  routes at the end:"
sed 's/^/    /' <<<"$routes"
echo "  load average $(cut -d' ' -f1-3 /proc/loadavg)"
