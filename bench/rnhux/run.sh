#!/usr/bin/env bash
# Local reads of device A while its calls to another device that accepts and never answers (a
# black hole) are in flight: 64 wrk connections keep sum reads routed to the black hole going,
# and 4 more read A's own objects; their p99 is the figure. First the local reads alone, then
# beside the black hole's with the library's settings as shipped (its caps and breaker), then
# with those out of the way, as a host would fare without them. Loopback only; each run lasts KVR_BENCH_SECONDS (default 10), the host keeps
# its default --threads.
set -euo pipefail
cd "$(dirname "$0")/../.."
preset="${KVR_PRESET:-release}"
seconds="${KVR_BENCH_SECONDS:-10}"
remote_connections=64
local_connections=4

cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" --target kvr-webhost KVRWebService KvrApi RnHuxDllCe \
  kvr_bench_black_hole >/dev/null

build="build/$preset"
work="$(mktemp -d)"
host_pid=""
remote_pid=""
stop() { # pid
  if [ -n "$1" ]; then kill "$1" 2>/dev/null || true; wait "$1" 2>/dev/null || true; fi
}
cleanup() {
  stop "$remote_pid"
  stop "$host_pid"
  exec 3>&- || true
  rm -rf "$work"
}
trap cleanup EXIT

# A private copy of the library directory, so the device's stored values stay untouched.
cp "$build"/lib/libKVRWebService.so "$build"/lib/libKvrApi.so "$build"/lib/libRnHuxDllCe.so \
  "$build"/lib/device_parameters.txt "$work/"

# The black hole lives as long as this script holds its standard input open.
mkfifo "$work/hole-in"
"$build/bin/kvr_bench_black_hole" <"$work/hole-in" >"$work/hole-port" &
exec 3>"$work/hole-in"
for _ in $(seq 100); do [ -s "$work/hole-port" ] && break; sleep 0.1; done
hole_port="$(cat "$work/hole-port")"

# One subcommand reading hardware.revision (2004:01, 2 bytes): of A itself, or routed.
post_script() { # netId file
  local record body
  record="$(printf '\x20\x40\x00\x00\x01\x00\x04\x20\x02\x00\x00\x00' | base64)"
  body="<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body><u:ReadWrite xmlns:u=\"urn:orilux.com:service:halvorn:1\"><netId>$1</netId><nPort>851</nPort><indexGroup>61568</indexGroup><indexOffset>1</indexOffset><cbRdLen>64</cbRdLen><pwrData>$record</pwrData></u:ReadWrite></s:Body></s:Envelope>"
  printf 'wrk.method = "POST"\nwrk.body = [[%s]]\nwrk.headers["Content-Type"] = "text/xml"\n' \
    "$body" >"$2"
}
post_script 0.0.0.0.0.0 "$work/local.lua"
post_script 10.0.0.2.1.1 "$work/remote.lua"

write_registry() { # further value lines under SOFTWARE\Trelvon\KVR
  {
    printf 'Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Trelvon\\KVR]\n'
    printf '"HuxCommunicationEnabled"=dword:00000001\n"HuxTimeoutMs"=dword:00002710\n%s' "$1"
    printf '\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Trelvon\\KVR\\Routes]\n'
    printf '"10.0.0.2.1.1"="http://127.0.0.1:%s/KVRWebService.dll"\n' "$hole_port"
  } >"$work/registry.reg"
}

start_host() {
  # Every client of this run comes from 127.0.0.1.
  "$build/bin/kvr-webhost" --listen 127.0.0.1:0 --max-connections-per-address 256 \
    --extension "/KVRWebService.dll=$work/libKVRWebService.so" \
    --library-path "$work" --registry-file "$work/registry.reg" 2>"$work/host.log" &
  host_pid=$!
  for _ in $(seq 100); do
    port="$(sed -n 's/.*listening on [^ ]*:\([0-9][0-9]*\).*/\1/p' "$work/host.log" | head -1)"
    [ -n "$port" ] && return 0
    sleep 0.1
  done
  cat "$work/host.log" >&2
  exit 1
}

measure() { # label remote-connections
  : >"$work/remote.out"
  if [ "$2" -gt 0 ]; then
    wrk -t 4 -c "$2" -d "$((seconds + 2))s" --timeout 30s -s "$work/remote.lua" \
      "http://127.0.0.1:$port/KVRWebService.dll" >"$work/remote.out" &
    remote_pid=$!
    sleep 1
  fi
  local out
  out="$(wrk -t 2 -c "$local_connections" -d "${seconds}s" --timeout 30s --latency \
    -s "$work/local.lua" "http://127.0.0.1:$port/KVRWebService.dll")"
  if [ -n "$remote_pid" ]; then wait "$remote_pid" || true; fi
  remote_pid=""
  local requests p99 remote_rps
  requests="$(awk '/requests in/ {print $1}' <<<"$out")"
  p99="$(awk '$1 == "99%" {print $2}' <<<"$out")"
  [ "${requests:-0}" -gt 0 ] || p99="-"
  remote_rps="$(awk '/^Requests\/sec:/ {print $2}' "$work/remote.out")"
  printf '%-10s %14s %12s %18s\n' "$1" "${requests:-0}" "${p99:--}" "${remote_rps:--}"
}

load_before="$(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-10s %14s %12s %18s\n' "run" "local reads" "local p99" "remote answers/s"
write_registry ""
start_host
measure alone 0
measure shipped "$remote_connections"
stop "$host_pid"
host_pid=""
# Caps and breaker out of reach: every call waits out HuxTimeoutMs on a worker.
write_registry '"HuxMaxCallsInFlight"=dword:000186a0
"HuxMaxCallsPerRoute"=dword:000186a0
"HuxSuspendFailures"=dword:000186a0
'
start_host
measure uncapped "$remote_connections"
echo "A: kvr-webhost --threads default; $remote_connections connections reading through A from" \
  "127.0.0.1:$hole_port (accepts, never answers), $local_connections reading A's own objects" \
  "for ${seconds}s; HuxTimeoutMs 10000"
echo "load average before: $load_before; after: $(cut -d' ' -f1-3 /proc/loadavg); $(nproc) cores"
