#!/usr/bin/env bash
# A sum read of 10 objects on device B directly and through gateway A, which routes to B, at 8
# and 64 connections; B on KVR_BENCH_DEVICE_CPUS (default 0-3), A on KVR_BENCH_GATEWAY_CPUS
# (default 4-7), wrk on KVR_BENCH_CLIENT_CPUS (default 8-14); A runs
# KVR_BENCH_GATEWAY_IO_THREADS event loops (default: the host's own, four per CPU for a host
# that routes calls; a routed call keeps its loop while it waits for the device). Then the same
# read of A's own objects on A (local), beside the routed calls' lanes. Prints requests per
# second, p99, the ratio of routed to direct, the TCP connections B accepted per 100 routed requests
# (kvr_http_connections_total of its /metrics), and the processor time A and B spent per
# request (user and system, from /proc). Judges nothing. Loopback only.
#
#   flock /work/.bench.lock bench/gateway/throughput.sh
set -euo pipefail
case "${1:-}" in -h | --help) sed -n '2,/^[^#]/s/^# \{0,1\}//p' "$0"; exit 0 ;; esac
cd "$(dirname "$0")/../.."
seconds="${KVR_BENCH_SECONDS:-5}"
device_cpus="${KVR_BENCH_DEVICE_CPUS:-0-3}"
gateway_cpus="${KVR_BENCH_GATEWAY_CPUS:-4-7}"
client_cpus="${KVR_BENCH_CLIENT_CPUS:-8-14}"
port="${KVR_BENCH_PORT:-18681}"
gateway_io_threads="${KVR_BENCH_GATEWAY_IO_THREADS:-}"
. bench/gateway/prepare.sh
printf 'Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Trelvon\\KVR\\Device]\n"ParameterStore"="b.store"\n' >"$work/b.reg"
cat > "$work/a.reg" <<REG
Windows Registry Editor Version 5.00

[HKEY_LOCAL_MACHINE\\SOFTWARE\\Trelvon\\KVR]
"HuxCommunicationEnabled"=dword:00000001
"HuxMaxCallsPerRoute"=dword:00000040

[HKEY_LOCAL_MACHINE\\SOFTWARE\\Trelvon\\KVR\\Device]
"ParameterStore"="a.store"

[HKEY_LOCAL_MACHINE\\SOFTWARE\\Trelvon\\KVR\\Routes]
"10.0.0.2.1.1"="http://127.0.0.1:$((port + 1))/KVRWebService.dll"
REG
for side in a b; do
  cpus="$gateway_cpus"; listen="127.0.0.1:$port"; lanes=()
  [ -n "$gateway_io_threads" ] && lanes=(--io-threads "$gateway_io_threads")
  [ "$side" = b ] && { cpus="$device_cpus"; listen="127.0.0.1:$((port + 1))"; lanes=(); }
  taskset -c "$cpus" "$build/bin/kvr-webhost" --listen "$listen" --threads 64 "${lanes[@]}" \
    --extension "$work/libKVRWebService.so" --library-path "$work" \
    --registry-file "$work/$side.reg" >"$work/$side.log" 2>&1 &
  pids+=($!)
  wait_until_listening "$work/$side.log"
done
# Ten reads of identity and status objects, 64 bytes each.
records="$(python3 -c '
import base64, struct
objects = [0x10000001, 0x10000002, 0x10000003, 0x10000004, 0x10010001, 0x10010002, 0x10010003,
           0x10010005, 0x10010006, 0x10010008]
print(base64.b64encode(b"".join(struct.pack("<III", 0xF080, o, 64) for o in objects)).decode())')"
for target in direct routed; do
  net_id="0.0.0.0.0.0"; [ "$target" = routed ] && net_id="10.0.0.2.1.1"
  printf '%s' "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body><u:ReadWrite xmlns:u=\"urn:orilux.com:service:halvorn:1\"><netId>$net_id</netId><nPort>851</nPort><indexGroup>61568</indexGroup><indexOffset>10</indexOffset><cbRdLen>720</cbRdLen><pwrData>$records</pwrData></u:ReadWrite></s:Body></s:Envelope>" >"$work/$target.xml"
done
# Processor time of a process so far, in clock ticks.
ticks() { # pid
  awk '{print $14 + $15}' "/proc/$1/stat"
}
# Microseconds of processor time per request between two tick counts.
per_request() { # ticks before, ticks after, requests
  python3 -c "print(f'{($2 - $1) * 1e6 / $(getconf CLK_TCK) / max($3, 1):.0f}')"
}
connections() {
  curl -s "http://127.0.0.1:$((port + 1))/metrics" | awk '/^kvr_http_connections_total/ {print $2}'
}
run() { # connections, url, body
  local output
  output="$(taskset -c "$client_cpus" wrk -t 7 -c "$1" -d "${seconds}s" --latency \
    -s bench/webhost/post_file.lua "$2" -- "$3" 2>&1)" || true
  grep RESULT <<<"$output" && return
  echo "throughput.sh: wrk gave no result for $2 at $1 connections:" >&2
  echo "$output" >&2
  return 1
}
for c in 8 64; do
  b0="$(ticks "${pids[1]}")"
  direct="$(run "$c" "http://127.0.0.1:$((port + 1))/KVRWebService.dll" "$work/direct.xml")"
  before="$(connections)" a1="$(ticks "${pids[0]}")" b1="$(ticks "${pids[1]}")"
  routed="$(run "$c" "http://127.0.0.1:$port/KVRWebService.dll" "$work/routed.xml")"
  after="$(connections)" a2="$(ticks "${pids[0]}")" b2="$(ticks "${pids[1]}")"
  rps_direct="$(sed 's/.*rps=\([0-9]*\).*/\1/' <<<"$direct")"
  rps_routed="$(sed 's/.*rps=\([0-9]*\).*/\1/' <<<"$routed")"
  requests="$(sed 's/.*requests=\([0-9]*\).*/\1/' <<<"$routed")"
  direct_requests="$(sed 's/.*requests=\([0-9]*\).*/\1/' <<<"$direct")"
  echo "read10, $c connections: direct $direct"
  echo "read10, $c connections: routed $routed"
  echo "  routed/direct $(python3 -c "print(f'{$rps_routed / $rps_direct:.2f}')")x;" \
    "B accepted $((after - before)) connections for $requests routed requests" \
    "($(python3 -c "print(f'{100 * ($after - $before) / max($requests, 1):.3f}')") per 100);" \
    "load average $(cut -d' ' -f1-3 /proc/loadavg)"
  echo "  processor time per request: B direct $(per_request "$b0" "$b1" "$direct_requests") us;" \
    "routed: A $(per_request "$a1" "$a2" "$requests") us, B $(per_request "$b1" "$b2" "$requests") us"
  local_on_a="$(run "$c" "http://127.0.0.1:$port/KVRWebService.dll" "$work/direct.xml")"
  a3="$(ticks "${pids[0]}")"
  echo "read10, $c connections: local on A $local_on_a;" \
    "A $(per_request "$a2" "$a3" "$(sed 's/.*requests=\([0-9]*\).*/\1/' <<<"$local_on_a")") us per request"
done
