#!/usr/bin/env bash
# The host's resident memory after KVR_BENCH_POSTS (default 200) posts of the largest request,
# a sum write whose write buffer is the 5 MiB limit, from KVR_BENCH_CLIENTS (default 8) clients
# at once, against the bound of twice the body per request in flight plus the host's resident
# memory when it has served one small request. KVR_BENCH_BUILD names another build directory
# to measure instead of building the preset.
set -euo pipefail
case "${1:-}" in -h | --help) sed -n '2,/^[^#]/s/^# \{0,1\}//p' "$0"; exit 0 ;; esac
cd "$(dirname "$0")/../.."
preset="${KVR_PRESET:-release}"
posts="${KVR_BENCH_POSTS:-200}"
clients="${KVR_BENCH_CLIENTS:-8}"
port="${KVR_BENCH_PORT:-18182}"

build="${KVR_BENCH_BUILD:-build/$preset}"
if [ -z "${KVR_BENCH_BUILD:-}" ]; then
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" --target kvr-webhost KVRWebService KvrApi RnHuxDllCe >/dev/null
fi
. bench/webhost/scratch.sh

cp "$build"/lib/libKVRWebService.so "$build"/lib/libKvrApi.so "$build"/lib/libRnHuxDllCe.so \
  "$build"/lib/device_parameters.txt "$work/"

envelope() { # indexGroup cbRdLen pwrData-base64
  printf '<?xml version="1.0"?><s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/"><s:Body><u:ReadWrite xmlns:u="urn:orilux.com:service:halvorn:1"><netId>0.0.0.0.0.0</netId><nPort>851</nPort><indexGroup>%s</indexGroup><indexOffset>1</indexOffset><cbRdLen>%s</cbRdLen><pwrData>%s</pwrData></u:ReadWrite></s:Body></s:Envelope>' "$@"
}
# hardware.revision (2004:01), read.
envelope 61568 64 "$(printf '\x20\x40\x00\x00\x01\x00\x04\x20\x02\x00\x00\x00' | base64 -w0)" \
  > "$work/small.xml"
# One write of device.location (2000:01) whose data fills the write buffer: the device refuses
# its size, the request is as large as a request can be.
envelope 61569 4 "$( (printf '\x81\xf0\x00\x00\x01\x00\x00\x20\xf4\xff\x4f\x00'
                      head -c $(( 0x500000 - 12 )) /dev/zero) | base64 -w0)" > "$work/large.xml"
body_bytes=$(stat -c %s "$work/large.xml")

"$build/bin/kvr-webhost" --listen "127.0.0.1:$port" --threads 64 \
  --extension "/KVRWebService.dll=$work/libKVRWebService.so" --library-path "$work" \
  --registry-file etc/registry.reg 2>"$work/host.log" &
host_pid=$!
wait_until_listening "$work/host.log"
url="http://127.0.0.1:$port/KVRWebService.dll"
post() { curl -s -o "$work/answer.$2" -H 'Content-Type: text/xml' --data-binary @"$1" "$url"; }
rss_kib() { awk '/^VmRSS:/ {print $2}' "/proc/$host_pid/status"; }

post "$work/small.xml" 0
grep -q "<ppRdData" "$work/answer.0" || { echo "the small read failed" >&2; exit 1; }
base_kib=$(rss_kib)

export -f post
export work url
started=$(date +%s.%N)
seq "$posts" | xargs -P "$clients" -I{} bash -c 'post "$work/large.xml" $(( {} % '"$clients"' + 1 ))'
elapsed=$(awk -v a="$started" -v b="$(date +%s.%N)" 'BEGIN {printf "%.2f", b - a}')
grep -q "<ppRdData" "$work/answer.1" || { echo "the large write failed: $(head -c 300 "$work/answer.1")" >&2; exit 1; }
sleep 1
after_kib=$(rss_kib)
peak_kib=$(awk '/^VmHWM:/ {print $2}' "/proc/$host_pid/status")
bound_kib=$(( base_kib + 2 * body_bytes * clients / 1024 ))

echo "body ${body_bytes} bytes, ${posts} posts from ${clients} clients in ${elapsed} s, host --threads 64"
echo "RSS before ${base_kib} KiB, after ${after_kib} KiB, peak ${peak_kib} KiB"
echo "bound (before + 2 x body x ${clients}) ${bound_kib} KiB: $([ "$after_kib" -le "$bound_kib" ] && echo within || echo OVER)"
