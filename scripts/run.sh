#!/usr/bin/env bash
# The README's run command: installs what building and running need, builds the release preset
# without its tests (the host, the client, the libraries, the man pages: all that cpack
# packages), and starts one device on the shipped settings (etc/kvr-webhost.conf).
set -euo pipefail
cd "$(dirname "$0")/.."

usage() {
  cat <<'EOF'
Usage: scripts/run.sh [HOST-OPTION...]
Installs the packages that building and running need (scripts/install-deps.sh run), builds
the release preset without tests or benchmarks in build/release, and starts kvr-webhost with
etc/kvr-webhost.conf: the console at /, the service at /KVRWebService.dll. It prints the
addresses the host listens on and where kvr-client is; Ctrl-C stops the host.
Options after the script go to kvr-webhost (kvr-webhost --help), e.g. --listen 127.0.0.1:9090.
Environment:
  KVR_PRESET     the preset to build (default: release)
  KVR_BUILD_DIR  run the build in this directory as it is: nothing installed or built
  KVR_LISTEN     listen on HOST:PORT instead of the settings' 127.0.0.1:8080 (port 0: a free one)
EOF
}
case "${1:-}" in
-h | --help)
  usage
  exit 0
  ;;
esac

if [ -n "${KVR_BUILD_DIR:-}" ]; then
  build="$KVR_BUILD_DIR"
else
  preset="${KVR_PRESET:-release}"
  build="build/$preset"
  scripts/install-deps.sh run
  cmake --preset "$preset" -DBUILD_TESTING=OFF >/dev/null
  cmake --build --preset "$preset"
fi
build="$(cd "$build" && pwd)"
lib="$build/lib"
listen=()
[ -z "${KVR_LISTEN:-}" ] || listen=(--listen "$KVR_LISTEN")

# Where to go, once the host has said where it listens.
banner() {
  local url
  echo
  for url in "$@"; do
    echo "The console: $url/    the service: $url/KVRWebService.dll"
  done
  echo "The client, in another shell: export PATH=\"$build/bin:\$PATH\"; kvr-client --help"
  if [ "$1" != "http://127.0.0.1:8080" ]; then
    echo "  and export KVR_URL=$1/KVRWebService.dll"
  fi
  echo "Ctrl-C stops the host."
  echo
}

# Copies the host's error log through and names its addresses once they are all listed (they
# come one a line at start-up). Ctrl-C is the host's to take: this reader stays for its last
# lines.
report_addresses() {
  trap '' INT
  local line status urls=() reported=false
  while true; do
    status=0
    if [ ${#urls[@]} -gt 0 ] && ! $reported; then
      IFS= read -r -t 0.3 line || status=$?
    else
      IFS= read -r line || status=$?
    fi
    if [ $status -gt 128 ]; then
      banner "${urls[@]}" >&2
      reported=true
      continue
    fi
    [ $status -eq 0 ] || break
    printf '%s\n' "$line" >&2
    case "$line" in
    *"] listening on "*) urls+=("${line##* }") ;;
    esac
  done
}

exec 3> >(report_addresses)
reader=$!
status=0
"$build/bin/kvr-webhost" --config etc/kvr-webhost.conf \
  --extension "/KVRWebService.dll=$lib/libKVRWebService.so" --library-path "$lib" \
  "${listen[@]}" "$@" 2>&3 || status=$?
exec 3>&-
wait "$reader" || true
exit $status
