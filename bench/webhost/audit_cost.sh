#!/usr/bin/env bash
# The audit trail's cost on compare's write300v case: the same requests (16 sum writes of the
# same 300 u32 parameters, each set of values different, so nearly every request changes and
# commits all 300 values), the same wrk script, device files, host settings and CPUs as
# ../shared/bench/compare, against kvr-webhost alone in four settings, alternating round by round:
#   plain       no password file, no audit log (compare's own setting)
#   audit       no password file, --audit-log
#   login       a password file (one user of role write), no audit log
#   login+audit a password file and --audit-log
# Rounds run the settings in turn, every other round in reverse order, so that no setting always
# runs first. Prints req/s (the median of the rounds) and the last p99 of each, the trail's cost
# against the same setting without it, the host's CPU time per request (user and system, from
# /proc; steadier than req/s on a shared disk) and its system part, the audit log's bytes per
# request, and the load average before and after.
#
# usage: bench/webhost/audit_cost.sh BUILD_DIR      (run under flock /work/.bench.lock)
# env:   AUDIT_COMPARE_DIR (../shared/bench beside the repository)  AUDIT_DURATION (5s)
#        AUDIT_CONNS ("8")  AUDIT_ROUNDS (6)  AUDIT_PORT (27400)
#        AUDIT_SETTINGS ("plain audit login login+audit")
#        AUDIT_LOG_DIR (where the audit logs go; default beside each host's store)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
[ $# -eq 1 ] && [ "$1" != --help ] || { sed -n '2,15p' "$0" | sed 's/^# \{0,1\}//'; exit 2; }
build=$(cd "$1" && pwd)
compare=${AUDIT_COMPARE_DIR:-$here/../../../shared/bench}
compare=$(cd "$compare" && pwd)
dur=${AUDIT_DURATION:-5s}; conns=${AUDIT_CONNS:-8}; rounds=${AUDIT_ROUNDS:-6}
port=${AUDIT_PORT:-27400}
command -v wrk >/dev/null || { echo "audit_cost: wrk missing" >&2; exit 1; }
. "$here/scratch.sh"
. "$here/compare_cells.sh"
# A process's system time so far, in clock ticks.
system_ticks() { awk '{print $15}' "/proc/$1/stat"; }

read -r -a settings <<<"${AUDIT_SETTINGS:-plain audit login login+audit}"
printf 'bench-secret\n' | "$build/bin/kvr-webhost" passwd --role write "$work/passwords" bench >/dev/null
authorization="Authorization: Basic $(printf 'bench:bench-secret' | base64 -w0)"

# One host per setting, each with its own copy of the device's files and store.
start() { # setting port
  local extra=()
  case $1 in *login*) extra+=(--password-file "$work/passwords");; esac
  case $1 in *audit*) extra+=(--audit-log "${AUDIT_LOG_DIR:-$work/$1}/$1.audit.log");; esac
  start_host "$work/$1" "$2" "${extra[@]}"
}

cell() { # setting port conns
  local header=""
  case $1 in *login*) header=$authorization;; esac
  wrk_cell "$2" "$3" "$header" "$compare"/requests/varying/*.xml
}

for i in "${!settings[@]}"; do start "${settings[$i]}" $(( port + i )); done

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"

declare -A rates p99 bytes cpu sys requests
for c in $conns; do
  for s in "${settings[@]}"; do rates[$s]=""; bytes[$s]=0; cpu[$s]=0; sys[$s]=0; requests[$s]=0; done
  for round in $(seq "$rounds"); do
    order=("${!settings[@]}")
    if (( round % 2 == 0 )); then
      order=(); for (( i = ${#settings[@]} - 1; i >= 0; i-- )); do order+=("$i"); done
    fi
    for i in "${order[@]}"; do
      s=${settings[$i]}; log=${AUDIT_LOG_DIR:-$work/$s}/$s.audit.log
      [ -f "$log" ] && : >"$log"
      before=$(cpu_ticks "${pids[$i]}"); sys_before=$(system_ticks "${pids[$i]}")
      read -r rps p r <<<"$(cell "$s" $(( port + i )) "$c")"
      cpu[$s]=$(( cpu[$s] + $(cpu_ticks "${pids[$i]}") - before )); requests[$s]=$(( requests[$s] + r ))
      sys[$s]=$(( sys[$s] + $(system_ticks "${pids[$i]}") - sys_before ))
      rates[$s]+="$rps "; p99[$s]=$p
      if [ -f "$log" ] && [ "$r" -gt 0 ]; then bytes[$s]=$(( $(stat -c %s "$log") / r )); fi
    done
  done
  printf '%-12s %5s %10s %9s %10s %12s %12s %12s  %s\n' setting conns req/s p99_ms vs_no_trail cpu_ms/req sys_ms/req log_B/request rounds
  declare -A med
  for s in "${settings[@]}"; do med[$s]=$(tr ' ' '\n' <<<"${rates[$s]}" | grep . | median); done
  for s in "${settings[@]}"; do
    base=${s%+audit}; [ "$s" = audit ] && base=plain
    ratio=-
    if [ "$base" != "$s" ] && [ -n "${med[$base]:-}" ]; then
      ratio=$(awk -v a="${med[$s]}" -v b="${med[$base]}" 'BEGIN {printf "%+.1f%%", (b > 0 ? (a / b - 1) * 100 : 0)}')
    fi
    per() { awk -v t="$1" -v hz="$ticks_per_second" -v n="${requests[$s]}" 'BEGIN {printf "%.3f", (n > 0 ? t * 1000 / hz / n : 0)}'; }
    printf '%-12s %5s %10s %9s %10s %12s %12s %12s  %s\n' "$s" "$c" "${med[$s]}" "${p99[$s]}" "$ratio" "$(per "${cpu[$s]}")" "$(per "${sys[$s]}")" "${bytes[$s]}" "${rates[$s]}"
  done
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
