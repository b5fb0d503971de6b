#!/usr/bin/env bash
# What one request costs the host, for the extension and for the raw extension beside it in
# the same host: requests per second and the host's CPU time per request under wrk, and, when
# valgrind is installed, the instructions per request that callgrind counts (the difference
# between 200 and 400 requests sent one after another, so start-up drops out).
#
# usage: bench/webhost/cost.sh BUILD_DIR REQUEST_FILE [CONNECTIONS]
#   BUILD_DIR holds bin/kvr-webhost, lib/ and bench/webhost/libkvr_bench_raw_extension.so;
#   REQUEST_FILE is a ReadWrite envelope for the local device. The host gets the shipped
#   parameter table (or KVR_BENCH_TABLE) and a registry that points at it.
set -euo pipefail
case "${1:-}" in -h | --help) sed -n '2,/^[^#]/s/^# \{0,1\}//p' "$0"; exit 0 ;; esac
[ $# -ge 2 ] || { sed -n '2,11p' "$0" | sed 's/^# \{0,1\}//'; exit 2; }
build="$(cd "$1" && pwd)"
request="$(cd "$(dirname "$2")" && pwd)/$(basename "$2")"
connections="${3:-8}"
cd "$(dirname "$0")/../.."
table="${KVR_BENCH_TABLE:-devices/kvrapi/device_parameters.txt}"
raw="$build/bench/webhost/libkvr_bench_raw_extension.so"
port="${KVR_BENCH_PORT:-18183}"
command -v wrk >/dev/null || { echo "cost.sh: wrk is missing (scripts/install-deps.sh bench)" >&2; exit 1; }

. bench/webhost/scratch.sh
cp "$table" "$work/table.txt"
printf 'Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Trelvon\\KVR\\Device]\n"ParameterTable"="table.txt"\n"ParameterStore"="store.txt"\n' \
  > "$work/registry.reg"
# A registry file younger than a few seconds is read again at every request.
sleep 3.5

start_host() { # launcher...
  "$@" "$build/bin/kvr-webhost" --listen "127.0.0.1:$port" --threads 64 \
    --extension "/KVRWebService.dll=$build/lib/libKVRWebService.so" --extension "/raw.dll=$raw" \
    --library-path "$build/lib" --registry-file "$work/registry.reg" >"$work/host.log" 2>&1 &
  host_pid=$!
  for _ in $(seq 300); do
    curl -s -o /dev/null "http://127.0.0.1:$port/" && return 0
    sleep 0.2
  done
  cat "$work/host.log" >&2
  exit 1
}
stop_host() { kill -INT "$host_pid"; wait "$host_pid" || true; host_pid=""; }
post() { # path count
  local urls=()
  for _ in $(seq "$2"); do urls+=("http://127.0.0.1:$port$1"); done
  curl -s -H 'Content-Type: text/xml' --data-binary @"$request" "${urls[@]}" >/dev/null
}

# The raw answer is as long as the extension's answer to the same request.
start_host env
answer_size="$(curl -s -o "$work/answer" -w '%{size_download}' -H 'Content-Type: text/xml' \
  --data-binary @"$request" "http://127.0.0.1:$port/KVRWebService.dll")"
grep -q "<ppRdData" "$work/answer" || { echo "cost.sh: the request failed: $(head -c 300 "$work/answer")" >&2; exit 1; }
stop_host
export KVR_BENCH_RAW_SIZE="$answer_size"

ticks() { awk '{print $14 + $15}' "/proc/$host_pid/stat"; }
threads=$(( connections < 4 ? connections : 4 ))
start_host env
echo "$(basename "$request"), $connections connections, wrk 4 s per row, host --threads 64"
for _ in 1 2; do
  for path in /KVRWebService.dll /raw.dll; do
    before="$(ticks)"
    line="$(wrk -t "$threads" -c "$connections" -d 4s --latency -s bench/webhost/post_file.lua \
      "http://127.0.0.1:$port$path" -- "$request" | grep '^RESULT')"
    after="$(ticks)"
    awk -v line="$line" -v d=$(( after - before )) -v hz="$(getconf CLK_TCK)" -v p="$path" 'BEGIN {
      split(line, f, /[ =]/); n = f[3]; r = f[5]
      printf "%-20s %9d requests/s %8.1f us host CPU per request\n", p, r, d * 1e6 / hz / n }'
  done
done
stop_host

if ! command -v valgrind >/dev/null; then
  echo "instructions per request: valgrind is not installed"
  exit 0
fi
instructions() { # path count
  start_host valgrind --tool=callgrind --callgrind-out-file="$work/callgrind.out"
  post "$1" 1
  post "$1" "$2"
  stop_host
  callgrind_annotate "$work/callgrind.out" 2>/dev/null |
    awk '/PROGRAM TOTALS/ && !found {gsub(",", "", $1); print $1; found = 1}'
}
for path in /KVRWebService.dll /raw.dll; do
  a="$(instructions "$path" 200)"
  b="$(instructions "$path" 400)"
  printf '%-20s %9d instructions per request (callgrind)\n' "$path" $(( (b - a) / 200 ))
done
