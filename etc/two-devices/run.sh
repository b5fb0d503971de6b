#!/usr/bin/env bash
# Starts two devices on this machine: B, then A, which reaches B through its route. Each serves
# the console and the service; their lines come prefixed with "A " and "B ". One Ctrl-C (or a
# SIGTERM to this script) stops A, then B, each with one stop signal.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"

usage() {
  cat <<'EOF'
Usage: etc/two-devices/run.sh [RUN_DIRECTORY]
Starts device B and then device A, which reaches B (network identifier 10.0.0.2.1.1) through
its route, each a kvr-webhost on loopback with the console at / and the service at
/KVRWebService.dll. Each keeps its parameters in RUN_DIRECTORY (default: a new directory under
/tmp). Ctrl-C stops both. etc/two-devices/read-b-through-a.sh then reads B's name through A.
Environment:
  KVR_PORT_A, KVR_PORT_B  the devices' ports (default 8081 and 8082)
  KVR_BUILD_DIR           the build to run (default: build/release of this tree, the one
                          scripts/run.sh makes, else build/default)
  KVR_DOCUMENT_ROOT       the console's files (default: web/ of this tree)
EOF
}
case "${1:-}" in
-h | --help)
  usage
  exit 0
  ;;
-*)
  echo "run.sh: unknown option $1 (--help)" >&2
  exit 2
  ;;
esac

# The build scripts/run.sh makes, else the one scripts/test.sh makes.
build="${KVR_BUILD_DIR:-}"
if [ -z "$build" ]; then
  build="$here/../../build/release"
  [ -x "$build/bin/kvr-webhost" ] || build="$here/../../build/default"
fi
web="${KVR_DOCUMENT_ROOT:-$here/../../web}"
portA="${KVR_PORT_A:-8081}"
portB="${KVR_PORT_B:-8082}"
for needed in "$build/bin/kvr-webhost" "$build/lib/libKVRWebService.so"; do
  if [ ! -e "$needed" ]; then
    echo "run.sh: no $needed: build first (scripts/run.sh builds build/release), or name a" \
      "build in KVR_BUILD_DIR" >&2
    exit 1
  fi
done
run="${1:-$(mktemp -d /tmp/kvr-two-devices.XXXXXX)}"
mkdir -p -- "$run"
# A's route names B's port.
sed "s#http://127.0.0.1:8082/#http://127.0.0.1:$portB/#" "$here/device-a.reg" >"$run/device-a.reg"
cp "$here/device-b.reg" "$run/"

# Each host's lines, whole and marked with its device. Ctrl-C reaches this reader too; it stays
# for the host's last lines.
prefixed() {
  trap '' INT
  local line
  while IFS= read -r line; do
    printf '%s %s\n' "$1" "$line"
  done
}

# The hosts run in sessions of their own, so the terminal's Ctrl-C reaches only this script,
# which stops them one after the other.
declare -A pids=() readers=()
stop() {
  trap - INT TERM EXIT
  local device
  for device in A B; do
    if [ -n "${pids[$device]:-}" ]; then
      kill -TERM "${pids[$device]}" 2>/dev/null || true
      wait "${pids[$device]}" 2>/dev/null || true
      wait "${readers[$device]}" 2>/dev/null || true
    fi
  done
  rm -f -- "$run/.lines-a" "$run/.lines-b"
  exit "${1:-0}"
}
trap 'stop 0' INT TERM
trap 'stop 1' EXIT

start() { # device port
  local name lines
  name="$(echo "$1" | tr AB ab)"
  lines="$run/.lines-$name"
  rm -f -- "$lines"
  mkfifo -- "$lines"
  prefixed "$1" <"$lines" &
  readers[$1]=$!
  setsid "$build/bin/kvr-webhost" --listen "127.0.0.1:$2" --document-root "$web" \
    --extension "/KVRWebService.dll=$build/lib/libKVRWebService.so" \
    --library-path "$build/lib" --registry-file "$run/device-$name.reg" >"$lines" 2>&1 &
  pids[$1]=$!
  for _ in $(seq 100); do
    if curl -sf -o /dev/null "http://127.0.0.1:$2/healthz"; then
      rm -f -- "$lines"
      return 0
    fi
    kill -0 "${pids[$1]}" 2>/dev/null || break
    sleep 0.1
  done
  echo "run.sh: device $1 did not start on port $2 (see its lines above)" >&2
  exit 1
}
start B "$portB"
start A "$portA"

echo "device A: the console http://127.0.0.1:$portA/, the service http://127.0.0.1:$portA/KVRWebService.dll"
echo "device B: the console http://127.0.0.1:$portB/, the service http://127.0.0.1:$portB/KVRWebService.dll"
echo "A reaches B as network identifier 10.0.0.2.1.1; parameters kept in $run; Ctrl-C stops both."
# A device stopped by hand leaves the other running (A then answers for B with an empty read
# buffer); the example ends when both have.
wait "${pids[A]}" "${pids[B]}" || true
stop 0
