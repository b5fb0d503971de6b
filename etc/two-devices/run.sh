#!/usr/bin/env bash
# Starts two devices on this machine: A on 127.0.0.1:8081, which reaches B through its route,
# and B on 127.0.0.1:8082. Each keeps its parameters in the run directory (first argument, or
# a new one under /tmp). Stop both with Ctrl-C.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${KVR_BUILD_DIR:-$here/../../build/default}"
run="${1:-$(mktemp -d /tmp/kvr-two-devices.XXXXXX)}"
mkdir -p "$run"
cp "$here/device-a.reg" "$here/device-b.reg" "$run/"

pids=()
trap 'kill "${pids[@]}" 2>/dev/null || true; wait' EXIT INT TERM
for device in b:8082 a:8081; do
  name="${device%%:*}"
  port="${device##*:}"
  "$build/bin/kvr-webhost" --listen "127.0.0.1:$port" \
    --extension "/KVRWebService.dll=$build/lib/libKVRWebService.so" \
    --library-path "$build/lib" --registry-file "$run/device-$name.reg" &
  pids+=($!)
done
echo "device A: http://127.0.0.1:8081/KVRWebService.dll, device B: http://127.0.0.1:8082/KVRWebService.dll"
echo "parameters kept in $run"
wait
