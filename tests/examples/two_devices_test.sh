#!/usr/bin/env bash
# The two-device example as a user runs it: etc/two-devices/run.sh starts both devices with the
# console, read-b-through-a.sh reads B's name through A, one Ctrl-C stops both with one stop
# signal each, and a read that cannot reach B fails with its reason.
#   two_devices_test.sh BUILD_DIR SOURCE_DIR
set -uo pipefail
case "${1:-}" in -h | --help | "") sed -n '2,/^[^#]/s/^# \{0,1\}//p' "$0"; [ -n "${1:-}" ]; exit $? ;; esac
build="$1"
source="$2"
work="$(mktemp -d)"
failures=0
check() { # what condition...
  local what="$1"
  shift
  if "$@"; then
    echo "ok: $what"
  else
    echo "FAILED: $what"
    failures=$((failures + 1))
  fi
}
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
portA="$(free_port)"
portB="$(free_port)"
example=()
lone=""
cleanup() {
  [ -z "$lone" ] || kill "$lone" 2>/dev/null
  [ ${#example[@]} -eq 0 ] || kill -TERM -- "-${example[0]}" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
export KVR_PORT_A="$portA" KVR_PORT_B="$portB" KVR_BUILD_DIR="$build"

check "run.sh --help describes the example" \
  bash -c '"$1"/etc/two-devices/run.sh --help | grep -q "^Usage: etc/two-devices/run.sh"' _ "$source"
check "read-b-through-a.sh --help describes the script" \
  bash -c '"$1"/etc/two-devices/read-b-through-a.sh --help | grep -q "^Usage: "' _ "$source"

# In a process group of its own, as a shell's foreground job: Ctrl-C goes to the whole group.
set -m
"$source/etc/two-devices/run.sh" "$work/run" >"$work/out" 2>&1 &
example=($!)
set +m
for _ in $(seq 150); do
  grep -q "Ctrl-C stops both" "$work/out" && break
  sleep 0.1
done
check "both devices start and say where they are" grep -q "Ctrl-C stops both" "$work/out"
for port in "$portA" "$portB"; do
  check "the console is served on port $port" \
    bash -c 'curl -sf "http://127.0.0.1:$1/" | grep -q "<html"' _ "$port"
done
read="$("$source/etc/two-devices/read-b-through-a.sh" 2>"$work/read.err")"
check "B's name is read through A" [ "$read" = device-b ]

kill -INT -- "-${example[0]}"
for _ in $(seq 100); do
  kill -0 "${example[0]}" 2>/dev/null || break
  sleep 0.1
done
wait "${example[0]}"
status=$?
example=()
check "one Ctrl-C ends the example with status 0" [ "$status" -eq 0 ]
check "each device stops on one signal" \
  [ "$(grep -c '^A .*shutting down on' "$work/out"):$(grep -c '^B .*shutting down on' "$work/out")" = 1:1 ]
check "no device takes the second stop signal" bash -c '! grep -q "second stop signal" "$1"' _ "$work/out"
check "A stops before B, each line whole" bash -c \
  'grep -E "^[AB] .*(shutting down|stopped)" "$1" | cut -c1 | tr -d "\n" | grep -qx AABB' _ "$work/out"

"$source/etc/two-devices/read-b-through-a.sh" >/dev/null 2>"$work/read.err"
status=$?
check "a read with no device A fails" [ "$status" -eq 1 ]
check "and says why" grep -q "no answer from device A" "$work/read.err"

# A alone, its route to a port where no device listens: A answers without B's data.
sed "s#http://127.0.0.1:8082/#http://127.0.0.1:$portB/#" "$source/etc/two-devices/device-a.reg" \
  >"$work/device-a.reg"
"$build/bin/kvr-webhost" --listen "127.0.0.1:$portA" \
  --extension "/KVRWebService.dll=$build/lib/libKVRWebService.so" --library-path "$build/lib" \
  --registry-file "$work/device-a.reg" 2>"$work/lone.err" &
lone=$!
for _ in $(seq 100); do
  curl -sf -o /dev/null "http://127.0.0.1:$portA/healthz" && break
  sleep 0.1
done
"$source/etc/two-devices/read-b-through-a.sh" >"$work/read.out" 2>"$work/read.err"
status=$?
check "a read that B does not answer fails" [ "$status" -eq 1 ]
check "and names the cause" grep -q "without B's data" "$work/read.err"
check "and prints no data" [ ! -s "$work/read.out" ]

if [ "$failures" -gt 0 ]; then
  echo "--- the example's output"
  cat "$work/out"
  exit 1
fi
