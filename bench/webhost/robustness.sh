#!/usr/bin/env bash
# The web host under slow, idle and hostile clients and behind a dead device, with its default
# settings, on a release build; then its own path against nginx. Prints every figure and the
# goal beside it; judges nothing. Loopback only.
#
#   bench/webhost/robustness.sh            # all of it, about three minutes
#   bench/webhost/robustness.sh nginx [N]  # only the raw handler against nginx, N rounds (1)
#
# KVR_BENCH_SECONDS (default 5) is the length of each wrk run; KVR_BENCH_CPUS (default 0-3)
# the CPUs that the host and nginx are pinned to, KVR_BENCH_CLIENT_CPUS (default 4-11) those
# of wrk, one wrk thread each: twice the servers' CPUs, so that the servers, not wrk, run out
# first (each row shows both sides' CPU use). Needs wrk and Debian's nginx-light
# (scripts/install-deps.sh bench).
set -euo pipefail
case "${1:-}" in -h | --help) sed -n '2,/^[^#]/s/^# \{0,1\}//p' "$0"; exit 0 ;; esac
cd "$(dirname "$0")/../.."
part="${1:-all}"
rounds="${2:-1}"
case "$part" in
all | nginx) ;;
*) sed -n '2,11p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2 ;;
esac
preset="${KVR_PRESET:-release}"
seconds="${KVR_BENCH_SECONDS:-5}"
cpus="${KVR_BENCH_CPUS:-0-3}"
client_cpus="${KVR_BENCH_CLIENT_CPUS:-4-11}"
client_threads="$(taskset -c "$client_cpus" nproc)"
port="${KVR_BENCH_PORT:-18281}"
blackhole_port=$((port + 1))
nginx_port=$((port + 2))

for tool in wrk nginx taskset; do
  command -v "$tool" >/dev/null || { echo "missing $tool: run scripts/install-deps.sh bench" >&2; exit 1; }
done
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" --target kvr-webhost KVRWebService KvrApi RnHuxDllCe \
  kvr_bench_raw_extension kvr_host_probe >/dev/null

build="build/$preset"
probe="$build/bin/kvr_host_probe"
. bench/webhost/scratch.sh

# A private copy of the library directory, so the device's stored values stay untouched, and a
# route to a device that accepts calls and never answers.
cp "$build"/lib/libKVRWebService.so "$build"/lib/libKvrApi.so "$build"/lib/libRnHuxDllCe.so \
  "$build"/lib/device_parameters.txt "$work/"
cat > "$work/registry.reg" <<REG
Windows Registry Editor Version 5.00

[HKEY_LOCAL_MACHINE\\SOFTWARE\\Trelvon\\KVR]
"HuxCommunicationEnabled"=dword:00000001

[HKEY_LOCAL_MACHINE\\SOFTWARE\\Trelvon\\KVR\\Routes]
"10.0.0.9.1.1"="http://127.0.0.1:$blackhole_port/KVRWebService.dll"
REG

envelope() { # netId, then the base64 of the records
  printf '%s' "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body><u:ReadWrite xmlns:u=\"urn:orilux.com:service:halvorn:1\"><netId>$1</netId><nPort>851</nPort><indexGroup>61568</indexGroup><indexOffset>1</indexOffset><cbRdLen>64</cbRdLen><pwrData>$2</pwrData></u:ReadWrite></s:Body></s:Envelope>"
}
# One subcommand reading hardware.revision (2004:01, 2 bytes).
record="$(printf '\x20\x40\x00\x00\x01\x00\x04\x20\x02\x00\x00\x00' | base64)"
envelope 0.0.0.0.0.0 "$record" > "$work/local.xml"
envelope 10.0.0.9.1.1 "$record" > "$work/remote.xml"

start_host() { # name, then settings
  local name="$1"
  shift
  KVR_BENCH_RAW_SIZE="${raw_size:-0}" taskset -c "$cpus" "$build/bin/kvr-webhost" \
    --listen "127.0.0.1:$port" \
    --extension "/KVRWebService.dll=$work/libKVRWebService.so" \
    --extension "/raw.dll=$build/bench/webhost/libkvr_bench_raw_extension.so" \
    --library-path "$work" --registry-file "$work/registry.reg" "$@" 2>"$work/$name.log" &
  host_pid=$!
  pids+=("$host_pid")
  wait_until_listening "$work/$name.log"
}
stop_host() {
  kill "$host_pid"
  wait "$host_pid" || true
}
rss() { awk '/^VmRSS/ {printf "%.1f MB", $2 / 1024}' "/proc/$host_pid/status"; }

if [ "$part" = all ]; then
  echo "== 500 slowloris and 64 idle connections open (goal: normal client p99 < 50 ms, no errors)"
  start_host hostile
  "$probe" --from 127.0.1 slowloris "$port" 500 16 &
  pids+=($!)
  "$probe" --from 127.0.2 idle "$port" 64 16 &
  pids+=($!)
  sleep 3
  "$probe" probe "$port" /KVRWebService.dll 10 "$work/local.xml"
  wait "${pids[-1]}" "${pids[-2]}"
  echo "== 40 busy keep-alive clients, default --threads (goal: each >= half the mean share)"
  "$probe" load "$port" /KVRWebService.dll 40 8 "$work/local.xml"
  stop_host

  echo "== 64 reads in flight to a device that never answers (goal: local-read p99 < 50 ms)"
  "$probe" blackhole "$blackhole_port" 20 &
  pids+=($!)
  start_host blackhole
  "$probe" --from 127.0.3 load "$port" /KVRWebService.dll 64 12 "$work/remote.xml" &
  pids+=($!)
  sleep 1
  "$probe" probe "$port" /KVRWebService.dll 10 "$work/local.xml"
  wait "${pids[-1]}"
  grep -c "RnHuxDllCe" "$work/blackhole.log" | xargs printf 'remote-access log lines: %s\n'
  stop_host

  echo "== 10,000 idle connections held open"
  start_host idle
  echo "host RSS before: $(rss)"
  "$probe" --from 127.0.4 idle "$port" 10000 8 &
  idle_pid=$!
  pids+=("$idle_pid")
  sleep 6
  echo "host RSS with them: $(rss)"
  wait "$idle_pid"
  stop_host

  echo "== login timing, unknown user against wrong password (goal: ratio 0.8 to 1.25)"
  printf 'bench-password\n' | "$build/bin/kvr-webhost" passwd "$work/passwords" alice
  start_host login --password-file "$work/passwords"
  "$probe" login "$port" /raw.dll alice bench-password 100
  stop_host
fi

echo "== the raw handler against nginx, both on CPUs $cpus, wrk on $client_cpus (goal: at least match)"
# The raw answer is as long as the extension's answer to the same request.
start_host answer
raw_size="$(curl -s -o "$work/answer" -w '%{size_download}' -H 'Content-Type: text/xml' \
  --data-binary @"$work/local.xml" "http://127.0.0.1:$port/KVRWebService.dll")"
grep -q "<ppRdData" "$work/answer" || { echo "the sum read failed: $(cat "$work/answer")" >&2; exit 1; }
stop_host
start_host raw
mkdir -p "$work/nginx"
cat > "$work/nginx/nginx.conf" <<CONF
worker_processes 4;
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 4096; }
http {
  access_log off;
  keepalive_requests 100000000;
  client_body_temp_path $work/nginx;
  server {
    listen 127.0.0.1:$nginx_port;
    location / { default_type text/xml; return 200 "$(head -c "$raw_size" /dev/zero | tr '\0' x)"; }
  }
}
CONF
taskset -c "$cpus" nginx -e "$work/nginx/error.log" -p "$work/nginx" -c "$work/nginx/nginx.conf" &
nginx_pid=$!
pids+=("$nginx_pid")
sleep 0.5
# CPU time in clock ticks that the given processes have used so far.
ticks() { for pid in "$@"; do awk '{print $14 + $15}' "/proc/$pid/stat"; done | awk '{s += $1} END {print s}'; }
hz="$(getconf CLK_TCK)"
cat > "$work/post.lua" <<LUA
wrk.method = "POST"
wrk.body = [[$(cat "$work/local.xml")]]
wrk.headers["Content-Type"] = "text/xml"
LUA
printf '%-12s %5s %4s %12s %10s %12s %9s\n' server round conns requests/s p99 "server CPUs" "wrk CPUs"
for round in $(seq "$rounds"); do
  for connections in 8 64; do
    for server in kvr-webhost nginx; do
      target="http://127.0.0.1:$port/raw.dll"
      serving=("$host_pid")
      if [ "$server" = nginx ]; then
        target="http://127.0.0.1:$nginx_port/raw.dll"
        mapfile -t serving < <(pgrep -P "$nginx_pid")
      fi
      before="$(ticks "${serving[@]}")"
      out="$( { TIMEFORMAT='%U %S'; time taskset -c "$client_cpus" wrk -t"$client_threads" \
        -c "$connections" -d "${seconds}s" --latency -s "$work/post.lua" "$target"; } \
        2>"$work/wrk-time")"
      after="$(ticks "${serving[@]}")"
      rps="$(awk '/^Requests\/sec:/ {print $2}' <<<"$out")"
      printf '%-12s %5s %4s %12s %10s %12.2f %9.2f\n' "$server" "$round" "$connections" "$rps" \
        "$(awk '$1 == "99%" {print $2}' <<<"$out")" \
        "$(awk -v d=$((after - before)) -v hz="$hz" -v s="$seconds" 'BEGIN {print d / hz / s}')" \
        "$(awk -v s="$seconds" '{print ($1 + $2) / s}' "$work/wrk-time")"
      echo "$rps" > "$work/rps-$server-$connections"
    done
    awk -v c="$connections" -v r="$round" 'NR == FNR {host = $1; next} {printf "round %s: kvr-webhost/nginx at %s connections = %.2f\n", r, c, host / $1}' \
      "$work/rps-kvr-webhost-$connections" "$work/rps-nginx-$connections"
  done
done
echo "answer body: $raw_size bytes; POSTed body: $(wc -c < "$work/local.xml") bytes; wrk ${seconds}s per run, $client_threads threads"
