# Sourced by the host benchmarks: a scratch directory in $work, the host started in $host_pid
# and other processes in pids, all gone when the script ends.
work="$(mktemp -d)"
host_pid=""
pids=()
cleanup() {
  for pid in $host_pid "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# Returns once the host has logged "listening on" to LOG; shows the log and ends the script when
# it has not within 10 s.
wait_until_listening() { # log
  for _ in $(seq 100); do
    grep -q "listening on" "$1" && return 0
    sleep 0.1
  done
  cat "$1" >&2
  exit 1
}
