#!/usr/bin/env bash
# The web host under three attacks, on a release build with its default settings unless named:
# a flood of idle connections from many addresses, large bodies from two, parallel password
# guesses from one; each time a normal client from another address beside it. Prints every
# figure and the goal beside it; judges nothing. Loopback only (127.0.x.y as many addresses).
#
#   bench/webhost/attack.sh [flood|bodies|guesses]...   # all three by default, about a minute
#
# KVR_BENCH_CPUS (default 0-3) pins the host, KVR_BENCH_CLIENT_CPUS (default 8-14) the clients;
# KVR_BENCH_BODY_MEMORY (default 512 MiB) is the host's --body-memory in the bodies part.
set -euo pipefail
cd "$(dirname "$0")/../.."
parts=("$@")
[ ${#parts[@]} -gt 0 ] || parts=(flood bodies guesses)
for part in "${parts[@]}"; do
  case "$part" in
  flood | bodies | guesses) ;;
  *) sed -n '2,10p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2 ;;
  esac
done
preset="${KVR_PRESET:-release}"
cpus="${KVR_BENCH_CPUS:-0-3}"
client_cpus="${KVR_BENCH_CLIENT_CPUS:-8-14}"
body_memory="${KVR_BENCH_BODY_MEMORY:-$((512 << 20))}"
port="${KVR_BENCH_PORT:-18481}"
# The flood holds 12,000 connections, the host 10,000 of them: both need the descriptors.
ulimit -n "$(ulimit -Hn)"

cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" --target kvr-webhost KVRWebService KvrApi \
  kvr_bench_raw_extension kvr_host_probe >/dev/null
build="build/$preset"
probe=(taskset -c "$client_cpus" "$build/bin/kvr_host_probe")
. bench/webhost/scratch.sh

cp "$build"/lib/libKVRWebService.so "$build"/lib/libKvrApi.so "$build"/lib/device_parameters.txt \
  "$work/"
# One subcommand reading hardware.revision (2004:01, 2 bytes) of the local device.
record="$(printf '\x20\x40\x00\x00\x01\x00\x04\x20\x02\x00\x00\x00' | base64)"
printf '%s' "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body><u:ReadWrite xmlns:u=\"urn:orilux.com:service:halvorn:1\"><netId>0.0.0.0.0.0</netId><nPort>851</nPort><indexGroup>61568</indexGroup><indexOffset>1</indexOffset><cbRdLen>64</cbRdLen><pwrData>$record</pwrData></u:ReadWrite></s:Body></s:Envelope>" \
  >"$work/local.xml"

start_host() { # name, then settings
  local name="$1"
  shift
  taskset -c "$cpus" "$build/bin/kvr-webhost" --listen "127.0.0.1:$port" \
    --extension "/KVRWebService.dll=$work/libKVRWebService.so" \
    --extension "/raw.dll=$build/bench/webhost/libkvr_bench_raw_extension.so" \
    --library-path "$work" --registry-file etc/registry.reg "$@" 2>"$work/$name.log" &
  host_pid=$!
  pids+=("$host_pid")
  wait_until_listening "$work/$name.log"
}
stop_host() {
  kill "$host_pid"
  wait "$host_pid" || true
}
rss_mb() { awk -v f="$1" '$1 == f":" {printf "%.0f", $2 / 1024}' "/proc/$host_pid/status"; }
metric() { curl -s "http://127.0.0.1:$port/metrics" | awk -v m="$1" '$1 == m {print $2}'; }

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg); host on CPUs $cpus, clients on $client_cpus"
for part in "${parts[@]}"; do
  case "$part" in
  flood)
    echo "== 12,000 idle connections from 200 addresses, reopened when closed, at the default"
    echo "   --max-connections 10000 (goal: a new client gets its answers, no 503, p99 < 50 ms)"
    start_host flood
    "${probe[@]}" --from 127.0.10/60/200 flood "$port" 12000 20 &
    flood_pid=$!
    pids+=("$flood_pid")
    sleep 8
    echo "host: $(metric kvr_http_connections_open) connections open, RSS $(rss_mb VmRSS) MB"
    "${probe[@]}" --from 127.0.20 probe "$port" /KVRWebService.dll 8 "$work/local.xml"
    wait "$flood_pid"
    echo "host: $(metric kvr_http_connections_closed_idle_total) idle connections closed to admit new ones"
    stop_host
    ;;
  bodies)
    echo "== 128 connections from two addresses, each posting 16 MiB bodies, --body-memory $body_memory"
    echo "   (goal: RSS < the budget + 100 MB; small requests from a third address p99 < 50 ms)"
    start_host bodies --body-memory "$body_memory"
    echo "host RSS before: $(rss_mb VmRSS) MB"
    "${probe[@]}" --from 127.0.30/64/2 bodies "$port" /raw.dll 128 $((16 << 20)) 14 &
    bodies_pid=$!
    pids+=("$bodies_pid")
    sleep 3
    "${probe[@]}" --from 127.0.31 probe "$port" /KVRWebService.dll 8 "$work/local.xml"
    wait "$bodies_pid"
    echo "host RSS at its highest: $(rss_mb VmHWM) MB, against a bound of $(( (body_memory >> 20) + 100 )) MB"
    stop_host
    ;;
  guesses)
    echo "== 64 parallel wrong guesses from one address for 30 s (goal: at most one password check"
    echo "   a second on average after the first few; a client of another address unaffected)"
    printf 'bench-password\n' | "$build/bin/kvr-webhost" passwd "$work/passwords" alice >/dev/null
    start_host guesses --password-file "$work/passwords"
    # Every request's password is hashed: the normal client's latency without the guesses first.
    echo -n "alone, "
    "${probe[@]}" --from 127.0.41 --basic alice:bench-password probe "$port" /raw.dll 5
    "${probe[@]}" --from 127.0.40/64/1 --basic alice:wrong guess "$port" /raw.dll 64 30 &
    guess_pid=$!
    pids+=("$guess_pid")
    sleep 5
    echo -n "beside the guesses, "
    "${probe[@]}" --from 127.0.41 --basic alice:bench-password probe "$port" /raw.dll 20
    wait "$guess_pid"
    stop_host
    ;;
  esac
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
