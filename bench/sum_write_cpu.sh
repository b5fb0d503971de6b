#!/usr/bin/env bash
# The web host's CPU per sum write: kvr-webhost with the extension as compare runs it (CPUs 0-3),
# wrk on CPUs 8-11 posting compare's write300v value sets in turn, and the host's utime + stime
# from /proc over the run, divided by its requests.
#
# usage: bench/sum_write_cpu.sh BUILD_DIR [CONNECTIONS [SECONDS]]     (default 1 and 5)
# Run it under the benchmark lock: flock /work/.bench.lock bench/sum_write_cpu.sh build/release
set -euo pipefail
[ $# -ge 1 ] && [ "$1" != --help ] || { sed -n '2,7p' "$0" | sed 's/^# \{0,1\}//'; exit 2; }
build=$(cd "$1" && pwd); conns=${2:-1}; seconds=${3:-5}
shared=$(cd "$(dirname "$0")/../../shared/bench" && pwd)
work=$(mktemp -d)
trap 'kill "$host" 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$work"' EXIT
cp "$shared/device/table.txt" "$shared/device/registry.reg" "$work/"
port=${SUM_WRITE_CPU_PORT:-27390}
taskset -c 0-3 "$build/bin/kvr-webhost" --listen "127.0.0.1:$port" --threads 64 \
  --extension "/KVRWebService.dll=$build/lib/libKVRWebService.so" --library-path "$build/lib" \
  --registry-file "$work/registry.reg" >"$work/host.log" 2>&1 &
host=$!
for _ in $(seq 100); do curl -s -o /dev/null "http://127.0.0.1:$port/" && break; sleep 0.1; done
url=http://127.0.0.1:$port/KVRWebService.dll
post() { taskset -c 8-11 wrk -t"$1" -c"$2" -d"$3" -s "$shared/cycle.lua" "$url" -- \
  "$shared"/requests/varying/*.xml; }
post 1 1 1s >/dev/null
ticks() { awk '{print $14 + $15}' "/proc/$host/stat"; }
before=$(ticks)
line=$(post $(( conns < 4 ? conns : 4 )) "$conns" "${seconds}s" | grep '^RESULT')
after=$(ticks)
requests=$(echo "$line" | sed 's/.*requests=\([0-9]*\).*/\1/')
echo "$line"
awk -v t=$(( after - before )) -v r="$requests" -v hz="$(getconf CLK_TCK)" \
  'BEGIN { printf "host CPU per request: %.1f us (%d ticks, %d requests)\n", t / hz * 1e6 / r, t, r }'
