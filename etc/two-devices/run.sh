#!/usr/bin/env bash
# Starts two devices on this machine: A, which reaches B through its route, and B. Their ports
# come from KVR_PORT_A and KVR_PORT_B (default 8081 and 8082). Each keeps its parameters in
# the run directory (first argument, or a new one under /tmp). Stop both with Ctrl-C.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${KVR_BUILD_DIR:-$here/../../build/default}"
run="${1:-$(mktemp -d /tmp/kvr-two-devices.XXXXXX)}"
portA="${KVR_PORT_A:-8081}"
portB="${KVR_PORT_B:-8082}"
mkdir -p "$run"
# A's route names B's port.
sed "s#http://127.0.0.1:8082/#http://127.0.0.1:$portB/#" "$here/device-a.reg" >"$run/device-a.reg"
cp "$here/device-b.reg" "$run/"

pids=()
trap 'kill "${pids[@]}" 2>/dev/null || true; wait' EXIT INT TERM
for device in "b:$portB" "a:$portA"; do
  name="${device%%:*}"
  port="${device##*:}"
  "$build/bin/kvr-webhost" --listen "127.0.0.1:$port" \
    --extension "/KVRWebService.dll=$build/lib/libKVRWebService.so" \
    --library-path "$build/lib" --registry-file "$run/device-$name.reg" &
  pids+=($!)
done
echo "device A: http://127.0.0.1:$portA/KVRWebService.dll, device B: http://127.0.0.1:$portB/KVRWebService.dll"
echo "parameters kept in $run"
wait
