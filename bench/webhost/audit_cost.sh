#!/usr/bin/env bash
# The audit trail's cost on compare's write300v case: the same requests (16 sum writes of the
# same 300 u32 parameters, each set of values different, so nearly every request changes and
# commits all 300 values), the same wrk script, device files, host settings and CPUs as
# ../shared/bench/compare, against kvr-webhost alone in four settings, alternating round by round:
#   plain       no password file, no audit log (compare's own setting)
#   audit       no password file, --audit-log
#   login       a password file (one user of role write), no audit log
#   login+audit a password file and --audit-log
# Prints req/s (mean of the rounds) and p99 of each, the trail's cost against the same setting
# without it, the audit log's bytes per request, and the load average before and after.
#
# usage: bench/webhost/audit_cost.sh BUILD_DIR      (run under flock /work/.bench.lock)
# env:   AUDIT_COMPARE_DIR (../shared/bench beside the repository)  AUDIT_DURATION (5s)
#        AUDIT_CONNS ("8")  AUDIT_ROUNDS (3)  AUDIT_PORT (27400)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
[ $# -eq 1 ] && [ "$1" != --help ] || { sed -n '2,15p' "$0" | sed 's/^# \{0,1\}//'; exit 2; }
build=$(cd "$1" && pwd)
compare=${AUDIT_COMPARE_DIR:-$here/../../../shared/bench}
compare=$(cd "$compare" && pwd)
dur=${AUDIT_DURATION:-5s}; conns=${AUDIT_CONNS:-8}; rounds=${AUDIT_ROUNDS:-3}
port=${AUDIT_PORT:-27400}
command -v wrk >/dev/null || { echo "audit_cost: wrk missing" >&2; exit 1; }
. "$here/scratch.sh"

n=$(nproc)
if [ "$n" -ge 12 ]; then server_cpus=0-3; load_cpus=8-11
else half=$(( n / 2 )); server_cpus=0-$(( half - 1 )); load_cpus=$half-$(( n - 1 )); fi

settings=(plain audit login login+audit)
printf 'bench-secret\n' | "$build/bin/kvr-webhost" passwd --role write "$work/passwords" bench >/dev/null
authorization="Authorization: Basic $(printf 'bench:bench-secret' | base64 -w0)"

# One host per setting, each with its own copy of the device's files and store.
start() { # setting port
  local dir=$work/$1 extra=()
  mkdir -p "$dir"
  cp "$compare/device/table.txt" "$compare/device/registry.reg" "$dir/"
  case $1 in *login*) extra+=(--password-file "$work/passwords");; esac
  case $1 in *audit*) extra+=(--audit-log "$dir/audit.log");; esac
  taskset -c "$server_cpus" "$build/bin/kvr-webhost" --listen "127.0.0.1:$2" --threads 64 \
    --extension "/KVRWebService.dll=$build/lib/libKVRWebService.so" \
    --library-path "$build/lib" --registry-file "$dir/registry.reg" "${extra[@]}" \
    >"$dir/host.log" 2>&1 &
  pids+=($!)
  wait_until_listening "$dir/host.log"
}

# One wrk cell: prints "rps p99_ms"; a run with errors counts as nothing.
cell() { # setting port conns
  local t=$(( $3 < 4 ? $3 : 4 )) line header=()
  case $1 in *login*) header=(-H "$authorization");; esac
  line=$(taskset -c "$load_cpus" wrk -t"$t" -c"$3" -d"$dur" --timeout 5s "${header[@]}" \
         -s "$compare/cycle.lua" "http://127.0.0.1:$2/KVRWebService.dll" -- \
         "$compare"/requests/varying/*.xml | grep '^RESULT') || { echo "0 0 0"; return; }
  local rps p99 errs requests
  rps=$(sed 's/.* rps=\([0-9.]*\).*/\1/' <<<"$line"); p99=$(sed 's/.* p99_ms=\([0-9.]*\).*/\1/' <<<"$line")
  errs=$(sed 's/.* errors=\([0-9]*\).*/\1/' <<<"$line"); requests=$(sed 's/.*requests=\([0-9]*\).*/\1/' <<<"$line")
  [ "$errs" = 0 ] || rps=0
  echo "$rps $p99 $requests"
}

for i in "${!settings[@]}"; do start "${settings[$i]}" $(( port + i )); done

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
declare -A sum p99 bytes runs
for c in $conns; do
  for s in "${settings[@]}"; do sum[$s]=0; bytes[$s]=0; runs[$s]=0; done
  for _ in $(seq "$rounds"); do
    for i in "${!settings[@]}"; do
      s=${settings[$i]}; log=$work/$s/audit.log
      [ -f "$log" ] && : >"$log"
      read -r rps p r <<<"$(cell "$s" $(( port + i )) "$c")"
      sum[$s]=$(awk -v a="${sum[$s]}" -v b="$rps" 'BEGIN {print a + b}')
      p99[$s]=$p; runs[$s]=$(( runs[$s] + 1 ))
      if [ -f "$log" ] && [ "$r" -gt 0 ]; then bytes[$s]=$(( $(stat -c %s "$log") / r )); fi
    done
  done
  printf '%-12s %5s %10s %9s %10s %12s\n' setting conns req/s p99_ms vs_no_trail log_B/request
  for s in "${settings[@]}"; do
    mean=$(awk -v a="${sum[$s]}" -v n="${runs[$s]}" 'BEGIN {printf "%.0f", a / n}')
    eval "mean_${s//[+]/_}=$mean"
    base=${s%+audit}; [ "$s" = audit ] && base=plain
    bm=$(eval echo "\${mean_${base//[+]/_}:-$mean}")
    ratio=$(awk -v a="$mean" -v b="$bm" 'BEGIN {printf "%+.1f%%", (b > 0 ? (a / b - 1) * 100 : 0)}')
    [ "$base" = "$s" ] && ratio=-
    printf '%-12s %5s %10s %9s %10s %12s\n' "$s" "$c" "$mean" "${p99[$s]}" "$ratio" "${bytes[$s]}"
  done
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
