#!/usr/bin/env bash
# compare's read10 at 64 connections against kvr-webhost (with KVRWebService) and the gSOAP
# peer, both pinned to the same server CPUs, wrk on others: on 4 CPUs and on 8 (does the host
# grow with the machine?), then on 4 CPUs with eight busy loops pinned to them, three rounds
# (does it keep its share of a busy machine?): first with the servers in the busy loops' session,
# where the scheduler shares the CPUs by runnable thread, then each server in a session of its
# own (setsid), where with autogroup it shares them by session, as it shares them by control
# group between systemd's services. Each row: both servers' requests/s, their ratio, the CPUs
# each server used (from /proc/PID/stat) and both p99. Prints figures; judges nothing.
#
#   bench/webhost/busy.sh         # both parts, about two minutes
#   bench/webhost/busy.sh busy    # only the rounds with the busy loops
#   bench/webhost/busy.sh quiet   # only the quiet cases
#
# KVR_COMPARE_DIR: compare's folder (default ../shared/bench); KVR_BENCH_SECONDS (default 5);
# KVR_BENCH_ROUNDS (default 3) rounds with the busy loops; KVR_BENCH_SERVER_CPUS4 (0-3),
# KVR_BENCH_SERVER_CPUS8 (0-7), KVR_BENCH_CLIENT_CPUS (8-14). Extra host settings in
# KVR_HOST_ARGS; KVR_HOST_BIN runs another build of the host. Needs wrk and what compare needs
# (gsoap, from compare's gsoap-peer/build).
set -euo pipefail
cd "$(dirname "$0")/../.."
part="${1:-all}"
case "$part" in
all | busy | quiet) ;;
*) sed -n '2,17p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2 ;;
esac
compare_dir="$(cd "${KVR_COMPARE_DIR:-../shared/bench}" && pwd)"
preset="${KVR_PRESET:-release}"
seconds="${KVR_BENCH_SECONDS:-5}"
rounds="${KVR_BENCH_ROUNDS:-3}"
cpus4="${KVR_BENCH_SERVER_CPUS4:-0-3}"
cpus8="${KVR_BENCH_SERVER_CPUS8:-0-7}"
client_cpus="${KVR_BENCH_CLIENT_CPUS:-8-14}"
port="${KVR_BENCH_PORT:-18381}"
# One wrk thread per client CPU, so that wrk is not what runs out first on 8 server CPUs.
wrk_threads="$(taskset -c "$client_cpus" nproc)"
peer_port=$((port + 1))
read -r -a host_args <<<"${KVR_HOST_ARGS:-}"

command -v wrk >/dev/null || { echo "missing wrk: run scripts/install-deps.sh --bench" >&2; exit 1; }
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" --target kvr-webhost KVRWebService KvrApi >/dev/null
"$compare_dir/gsoap-peer/build" >/dev/null
build="build/$preset"
host_bin="${KVR_HOST_BIN:-$build/bin/kvr-webhost}"
. bench/webhost/scratch.sh
cp "$compare_dir/device/table.txt" "$compare_dir/device/registry.reg" "$work/"

start_servers() { # cpus [setsid]
  local own=()
  [ "${2:-}" = setsid ] && own=(setsid)
  "${own[@]}" taskset -c "$1" "$host_bin" --listen "127.0.0.1:$port" --threads 64 \
    --extension "/KVRWebService.dll=$build/lib/libKVRWebService.so" \
    --library-path "$build/lib" --registry-file "$work/registry.reg" "${host_args[@]}" \
    2>"$work/host.log" &
  host_pid=$!
  wait_until_listening "$work/host.log"
  "${own[@]}" taskset -c "$1" "$compare_dir/gsoap-peer/serve" "$peer_port" >"$work/peer.log" 2>&1 &
  peer_pid=$!
  pids+=("$peer_pid")
  for _ in $(seq 100); do curl -s -o /dev/null "http://127.0.0.1:$peer_port/" && break; sleep 0.1; done
}
stop_servers() {
  kill "$host_pid" "$peer_pid"
  wait "$host_pid" "$peer_pid" 2>/dev/null || true
  # How many lanes the host served with, and when it changed them.
  grep 'I/O lanes' "$work/host.log" | sed 's/^/  host: /' || true
}

# CPU time in clock ticks that a process has used so far.
ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
hz="$(getconf CLK_TCK)"

cell() { # url request-file pid: prints "rps cpus p99"
  local before after line rps errors p99
  before="$(ticks "$3")"
  line="$(taskset -c "$client_cpus" wrk -t"$wrk_threads" -c64 -d"${seconds}s" --timeout 5s \
    -s "$compare_dir/gsoap-peer/post.lua" "$1" -- "$2" | grep '^RESULT')" || line=""
  after="$(ticks "$3")"
  rps="$(sed -n 's/.* rps=\([0-9.]*\).*/\1/p' <<<"$line")"
  errors="$(sed -n 's/.* errors=\([0-9]*\).*/\1/p' <<<"$line")"
  p99="$(sed -n 's/.* p99_ms=\([0-9.]*\).*/\1/p' <<<"$line")"
  [ "${errors:-1}" = 0 ] || rps=0 # a run with errors counts as nothing
  echo "${rps:-0} $(awk -v d=$((after - before)) -v hz="$hz" -v s="$seconds" 'BEGIN {printf "%.2f", d / hz / s}') ${p99:-0}"
}

row() { # label
  local k g
  k="$(cell "http://127.0.0.1:$port/KVRWebService.dll" "$compare_dir/requests/read10.xml" "$host_pid")"
  g="$(cell "http://127.0.0.1:$peer_port/" "$compare_dir/gsoap-peer/requests/read10.xml" "$peer_pid")"
  read -r krps kcpu kp99 <<<"$k"
  read -r grps gcpu gp99 <<<"$g"
  printf '%-26s %10s %10s %7s %9s %9s %8s %8s\n' "$1" "$krps" "$grps" \
    "$(awk -v a="$krps" -v b="$grps" 'BEGIN {printf "%.2f", (b > 0 ? a / b : 0)}')" "$kcpu" "$gcpu" \
    "$kp99" "$gp99"
  echo "$krps" >"$work/rps-$1"
}

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg); servers on $cpus4 or $cpus8, wrk on $client_cpus ($wrk_threads threads)"
printf '%-26s %10s %10s %7s %9s %9s %8s %8s\n' case kvr_req/s peer_req/s ratio kvr_CPUs peer_CPUs \
  kvr_p99 peer_p99
if [ "$part" != busy ]; then
  start_servers "$cpus4"
  row "quiet, 4 CPUs"
  stop_servers
  start_servers "$cpus8"
  row "quiet, 8 CPUs"
  stop_servers
  awk 'NR == FNR {four = $1; next} {printf "8 CPUs / 4 CPUs, ours: %.2f\n", (four > 0 ? $1 / four : 0)}' \
    "$work/rps-quiet, 4 CPUs" "$work/rps-quiet, 8 CPUs"
fi
if [ "$part" = quiet ]; then
  echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
  exit 0
fi

for _ in 1 2 3 4 5 6 7 8; do
  taskset -c "$cpus4" bash -c 'while :; do :; done' &
  pids+=($!)
done
start_servers "$cpus4"
for round in $(seq "$rounds"); do
  row "8 busy loops, 4 CPUs, #$round"
done
stop_servers
start_servers "$cpus4" setsid
for round in $(seq "$rounds"); do
  row "own sessions, #$round"
done
stop_servers
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
