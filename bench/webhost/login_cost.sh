#!/usr/bin/env bash
# What a login costs: compare's read10 and write300v cases (the same request files, wrk script,
# device files and CPUs as ../shared/bench/compare) against kvr-webhost alone in three settings,
# alternating round by round:
#   open      no password file
#   checked   a password file, every login checked (--login-cache-ttl 0: one hash per request)
#   cached    a password file with the login cache (its defaults)
# Every request of the last two carries the same Basic login. Prints req/s (the median of the
# rounds) and the last p99 of each, the host's CPU time per request (user and system, from /proc),
# the password checks per request (kvr_login_checks_total over the requests wrk made), and the
# load average before and after.
#
# usage: bench/webhost/login_cost.sh BUILD_DIR      (run under flock /work/.bench.lock)
# env:   LOGIN_COMPARE_DIR (../shared/bench beside the repository)  LOGIN_DURATION (5s)
#        LOGIN_CONNS ("8")  LOGIN_ROUNDS (3)  LOGIN_PORT (27500)  LOGIN_CASES ("read10 write300v")
#        LOGIN_SETTINGS ("open checked cached")
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
[ $# -eq 1 ] && [ "$1" != --help ] || { sed -n '2,15p' "$0" | sed 's/^# \{0,1\}//'; exit 2; }
build=$(cd "$1" && pwd)
compare=${LOGIN_COMPARE_DIR:-$here/../../../shared/bench}
compare=$(cd "$compare" && pwd)
dur=${LOGIN_DURATION:-5s}; conns=${LOGIN_CONNS:-8}; rounds=${LOGIN_ROUNDS:-3}
port=${LOGIN_PORT:-27500}
command -v wrk >/dev/null || { echo "login_cost: wrk missing" >&2; exit 1; }
. "$here/scratch.sh"
. "$here/compare_cells.sh"

read -r -a settings <<<"${LOGIN_SETTINGS:-open checked cached}"
read -r -a cases <<<"${LOGIN_CASES:-read10 write300v}"
printf 'bench-secret\n' | "$build/bin/kvr-webhost" passwd --role write "$work/passwords" bench >/dev/null
login=bench:bench-secret
authorization="Authorization: Basic $(printf '%s' "$login" | base64 -w0)"

start() { # setting port
  local extra=()
  case $1 in
    checked) extra+=(--password-file "$work/passwords" --login-cache-ttl 0);;
    cached) extra+=(--password-file "$work/passwords");;
  esac
  start_host "$work/$1" "$2" "${extra[@]}"
}

requests_of() { # case
  case $1 in
    read10) echo "$compare/requests/read10.xml";;
    write300v) echo "$compare"/requests/varying/*.xml;;
    *) echo "login_cost: unknown case $1" >&2; exit 2;;
  esac
}

cell() { # setting port conns case
  local header="" files
  [ "$1" = open ] || header=$authorization
  read -r -a files <<<"$(requests_of "$4")"
  wrk_cell "$2" "$3" "$header" "${files[@]}"
}

# The host's password checks so far (0 without a password file).
checks() { # setting port
  [ "$1" = open ] && { echo 0; return; }
  curl -s -u "$login" "http://127.0.0.1:$2/metrics" | awk '$1 == "kvr_login_checks_total" {print $2}'
}

for i in "${!settings[@]}"; do start "${settings[$i]}" $(( port + i )); done

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-10s %-8s %5s %10s %9s %12s %12s  %s\n' case setting conns req/s p99_ms cpu_ms/req checks/req rounds
for k in "${cases[@]}"; do
  for c in $conns; do
    declare -A rates=() p99=() cpu=() requests=() checked=()
    for s in "${settings[@]}"; do rates[$s]=""; cpu[$s]=0; requests[$s]=0; checked[$s]=0; done
    for round in $(seq "$rounds"); do
      order=("${!settings[@]}")
      if (( round % 2 == 0 )); then
        order=(); for (( i = ${#settings[@]} - 1; i >= 0; i-- )); do order+=("$i"); done
      fi
      for i in "${order[@]}"; do
        s=${settings[$i]}
        before=$(cpu_ticks "${pids[$i]}"); checks_before=$(checks "$s" $(( port + i )))
        read -r rps p r <<<"$(cell "$s" $(( port + i )) "$c" "$k")"
        cpu[$s]=$(( cpu[$s] + $(cpu_ticks "${pids[$i]}") - before )); requests[$s]=$(( requests[$s] + r ))
        checked[$s]=$(( checked[$s] + $(checks "$s" $(( port + i ))) - checks_before ))
        rates[$s]+="$rps "; p99[$s]=$p
      done
    done
    for s in "${settings[@]}"; do
      med=$(tr ' ' '\n' <<<"${rates[$s]}" | grep . | median)
      per=$(awk -v t="${cpu[$s]}" -v hz="$ticks_per_second" -v n="${requests[$s]}" 'BEGIN {printf "%.3f", (n > 0 ? t * 1000 / hz / n : 0)}')
      ratio=$(awk -v a="${checked[$s]}" -v n="${requests[$s]}" 'BEGIN {printf "%.4f", (n > 0 ? a / n : 0)}')
      printf '%-10s %-8s %5s %10s %9s %12s %12s  %s\n' "$k" "$s" "$c" "$med" "${p99[$s]}" "$per" "$ratio" "${rates[$s]}"
    done
  done
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
