#!/usr/bin/env bash
# Requests per second and p99 latency of a small local sum read through the extension, beside
# a raw extension in the same host that answers a body of the same size, at 1, 8 and 64
# connections; first with the remote-access library loaded per request, then kept resident
# (--preload). Loopback only; every wrk run lasts KVR_BENCH_SECONDS (default 5).
set -euo pipefail
case "${1:-}" in -h | --help) sed -n '2,/^[^#]/s/^# \{0,1\}//p' "$0"; exit 0 ;; esac
cd "$(dirname "$0")/../.."
preset="${KVR_PRESET:-release}"
seconds="${KVR_BENCH_SECONDS:-5}"
port="${KVR_BENCH_PORT:-18181}"

cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" --target kvr-webhost KVRWebService KvrApi RnHuxDllCe \
  kvr_bench_raw_extension >/dev/null

build="build/$preset"
. bench/webhost/scratch.sh

# A private copy of the library directory, so the device's stored values stay untouched.
cp "$build"/lib/libKVRWebService.so "$build"/lib/libKvrApi.so "$build"/lib/libRnHuxDllCe.so \
  "$build"/lib/device_parameters.txt "$work/"

# One subcommand reading hardware.revision (2004:01, 2 bytes) of the local device.
record="$(printf '\x20\x40\x00\x00\x01\x00\x04\x20\x02\x00\x00\x00' | base64)"
body="<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body><u:ReadWrite xmlns:u=\"urn:orilux.com:service:halvorn:1\"><netId>0.0.0.0.0.0</netId><nPort>851</nPort><indexGroup>61568</indexGroup><indexOffset>1</indexOffset><cbRdLen>64</cbRdLen><pwrData>$record</pwrData></u:ReadWrite></s:Body></s:Envelope>"
printf '%s' "$body" > "$work/body.xml"
cat > "$work/post.lua" <<LUA
wrk.method = "POST"
wrk.body = [[$body]]
wrk.headers["Content-Type"] = "text/xml"
LUA

start_host() {
  KVR_BENCH_RAW_SIZE="$1" "$build/bin/kvr-webhost" --listen "127.0.0.1:$port" --threads 64 \
    --extension "/KVRWebService.dll=$work/libKVRWebService.so" \
    --extension "/raw.dll=$build/bench/webhost/libkvr_bench_raw_extension.so" \
    --library-path "$work" --registry-file etc/registry.reg "${@:2}" 2>"$work/host.log" &
  host_pid=$!
  wait_until_listening "$work/host.log"
}

stop_host() {
  kill "$host_pid"
  wait "$host_pid" || true
  host_pid=""
}

measure() { # label path connections
  local threads=$(( $3 < 4 ? $3 : 4 ))
  local out
  out="$(wrk -t "$threads" -c "$3" -d "${seconds}s" --latency -s "$work/post.lua" \
    "http://127.0.0.1:$port$2")"
  local rps p99
  rps="$(awk '/^Requests\/sec:/ {print $2}' <<<"$out")"
  p99="$(awk '$1 == "99%" {print $2}' <<<"$out")"
  printf '%-28s %-18s %5s %12s %10s\n' "$1" "$2" "$3" "$rps" "$p99"
  echo "$rps" > "$work/rps-$1-$3"
}

# The raw answer is as long as the extension's answer to the same request.
start_host 0
answer_size="$(curl -s -o "$work/answer" -w '%{size_download}' -H 'Content-Type: text/xml' \
  --data-binary @"$work/body.xml" "http://127.0.0.1:$port/KVRWebService.dll")"
grep -q "<ppRdData" "$work/answer" || { echo "the sum read failed: $(cat "$work/answer")" >&2; exit 1; }
stop_host

printf '%-28s %-18s %5s %12s %10s\n' "mode" "path" "conns" "requests/s" "p99"
for mode in per-request resident; do
  extra=()
  [ "$mode" = resident ] && extra=(--preload "$work/libRnHuxDllCe.so")
  start_host "$answer_size" "${extra[@]}"
  for connections in 1 8 64; do
    measure "$mode" /KVRWebService.dll "$connections"
    measure "$mode-raw" /raw.dll "$connections"
  done
  stop_host
done

for mode in per-request resident; do
  awk -v m="$mode" 'NR == FNR {ext = $1; next} {printf "%s: extension/raw at 8 connections = %.2f\n", m, ext / $1}' \
    "$work/rps-$mode-8" "$work/rps-$mode-raw-8"
done
echo "answer body: $answer_size bytes; wrk ${seconds}s per run; host --threads 64"
