# Sourced by the benchmarks that run compare's cases against kvr-webhost alone in several
# settings (audit_cost.sh, login_cost.sh), after scratch.sh; needs $build, $compare and $dur.
# The CPUs as compare splits them: the server on 0-3 and the load on 8-11 on a large machine,
# halves on a small one.
n=$(nproc)
if [ "$n" -ge 12 ]; then server_cpus=0-3; load_cpus=8-11
else half=$(( n / 2 )); server_cpus=0-$(( half - 1 )); load_cpus=$half-$(( n - 1 )); fi

# A host with compare's device files copied into DIR and its settings; its pid joins pids.
start_host() { # dir port [more options...]
  local dir=$1 port=$2
  shift 2
  mkdir -p "$dir"
  cp "$compare/device/table.txt" "$compare/device/registry.reg" "$dir/"
  taskset -c "$server_cpus" "$build/bin/kvr-webhost" --listen "127.0.0.1:$port" --threads 64 \
    --extension "/KVRWebService.dll=$build/lib/libKVRWebService.so" \
    --library-path "$build/lib" --registry-file "$dir/registry.reg" "$@" \
    >"$dir/host.log" 2>&1 &
  pids+=($!)
  wait_until_listening "$dir/host.log"
}

# One wrk cell posting FILES in turn: prints "rps p99_ms requests"; a run with errors counts as
# nothing.
wrk_cell() { # port conns header (or "") files...
  local port=$1 conns=$2 header=() line
  [ -n "$3" ] && header=(-H "$3")
  shift 3
  line=$(taskset -c "$load_cpus" wrk -t"$(( conns < 4 ? conns : 4 ))" -c"$conns" -d"$dur" \
         --timeout 5s "${header[@]}" -s "$compare/cycle.lua" \
         "http://127.0.0.1:$port/KVRWebService.dll" -- "$@" | grep '^RESULT') ||
    { echo "0 0 0"; return; }
  local rps p99 errs requests
  rps=$(sed 's/.* rps=\([0-9.]*\).*/\1/' <<<"$line"); p99=$(sed 's/.* p99_ms=\([0-9.]*\).*/\1/' <<<"$line")
  errs=$(sed 's/.* errors=\([0-9]*\).*/\1/' <<<"$line"); requests=$(sed 's/.*requests=\([0-9]*\).*/\1/' <<<"$line")
  [ "$errs" = 0 ] || rps=0
  echo "$rps $p99 $requests"
}

median() { sort -n | awk '{v[NR] = $1} END {if (NR == 0) print 0; else if (NR % 2) print v[(NR + 1) / 2]; else printf "%.0f", (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
# A process's user and system time so far, in clock ticks.
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
ticks_per_second=$(getconf CLK_TCK)
