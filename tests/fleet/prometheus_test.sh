#!/usr/bin/env bash
# Debian's Prometheus scrapes two hosts of this build, a gateway and the device it routes to,
# with the scrape configuration of docs/fleet.md, and answers a query for one routed-call
# series through its HTTP API; promtool checks the alert rules. Skipped (77) where the package
# is not installed, except in CI, where that fails.
set -euo pipefail
build="$1"
source_dir="$(cd "$(dirname "$0")/../.." && pwd)"
if ! command -v prometheus >/dev/null || ! command -v promtool >/dev/null; then
  echo "prometheus is not installed (scripts/install-deps.sh installs Debian's package)"
  [ "${CI:-}" = "true" ] && exit 1
  exit 77
fi
work="$(mktemp -d)"
pids=()
up=""
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

promtool check rules "$source_dir/etc/prometheus/kvr-alerts.yml"

start_host() { # name, registry
  # The log exists before the host starts, so that the wait below never reads a missing file.
  : >"$work/$1.log"
  "$build/bin/kvr-webhost" --listen 127.0.0.1:0 --extension "$build/lib/libKVRWebService.so" \
    --library-path "$build/lib" --registry-file "$2" >"$work/$1.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do
    port="$(sed -n 's/.*listening on http:\/\/127.0.0.1:\([0-9]*\).*/\1/p' "$work/$1.log" | head -1)"
    [ -n "$port" ] && return 0
    sleep 0.1
  done
  cat "$work/$1.log" >&2
  exit 1
}
cat > "$work/b.reg" <<REG
Windows Registry Editor Version 5.00

[HKEY_LOCAL_MACHINE\\SOFTWARE\\Trelvon\\KVR\\Device]
"DeviceName"="device-b"
"ParameterStore"="$work/b.store"
REG
start_host b "$work/b.reg"
b_port="$port"
cat > "$work/a.reg" <<REG
Windows Registry Editor Version 5.00

[HKEY_LOCAL_MACHINE\\SOFTWARE\\Trelvon\\KVR]
"HuxCommunicationEnabled"=dword:00000001

[HKEY_LOCAL_MACHINE\\SOFTWARE\\Trelvon\\KVR\\Device]
"ParameterStore"="$work/a.store"

[HKEY_LOCAL_MACHINE\\SOFTWARE\\Trelvon\\KVR\\Routes]
"10.0.0.2.1.1"="http://127.0.0.1:$b_port/KVRWebService.dll"
REG
start_host a "$work/a.reg"
a_port="$port"
for _ in 1 2 3; do
  "$build/bin/kvr-client" --url "http://127.0.0.1:$a_port/KVRWebService.dll" \
    --net-id 10.0.0.2.1.1 read 1000:01 >/dev/null
done

# The scrape configuration of docs/fleet.md, with this test's ports and a short interval.
prometheus_port="$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')"
cat > "$work/prometheus.yml" <<YML
global:
  scrape_interval: 1s
rule_files:
  - $source_dir/etc/prometheus/kvr-alerts.yml
scrape_configs:
  - job_name: kvr-gateways
    static_configs:
      - targets: ["127.0.0.1:$a_port"]
  - job_name: kvr-devices
    static_configs:
      - targets: ["127.0.0.1:$b_port"]
YML
prometheus --config.file="$work/prometheus.yml" --storage.tsdb.path="$work/data" \
  --web.listen-address="127.0.0.1:$prometheus_port" >"$work/prometheus.log" 2>&1 &
pids+=($!)
query='kvr_routed_calls_total{job="kvr-gateways",route="10.0.0.2.1.1",outcome="ok"}'
for _ in $(seq 150); do
  answer="$(curl -s --get "http://127.0.0.1:$prometheus_port/api/v1/query" \
    --data-urlencode "query=$query" || true)"
  if python3 - "$answer" <<'PY'
import json, sys
try:
    result = json.loads(sys.argv[1])["data"]["result"]
except (ValueError, KeyError, TypeError):
    sys.exit(1)
sys.exit(0 if len(result) == 1 and result[0]["value"][1] == "3" else 1)
PY
  then
    # Each target is scraped on its own schedule: the device's first scrape may still be due.
    up="$(curl -s --get "http://127.0.0.1:$prometheus_port/api/v1/query" --data-urlencode 'query=up')"
    state="$(curl -s --get "http://127.0.0.1:$prometheus_port/api/v1/query" --data-urlencode \
      'query=kvr_route_state{job="kvr-gateways",route="10.0.0.2.1.1",state="ok"}')"
    if echo "$up" | grep -q '"job":"kvr-devices"' &&
      echo "$state" | grep -q '"value":\[[0-9.]*,"1"\]'; then
      echo "ok: $answer"
      exit 0
    fi
  fi
  sleep 0.2
done
echo "no routed-call series, device scrape and route state came back; last answers:" \
  "${answer:-none} ${up:-none} ${state:-none}"
tail -20 "$work/prometheus.log"
exit 1
