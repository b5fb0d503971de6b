#!/usr/bin/env bash
# The README's run command: installs what is missing, builds the host, the extension and the
# device libraries, and starts the host on the shipped settings (etc/kvr-webhost.conf).
# KVR_PRESET picks the build (default: release); further arguments go to the host.
set -euo pipefail
cd "$(dirname "$0")/.."
preset="${KVR_PRESET:-release}"

scripts/install-deps.sh
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" --target kvr-webhost KVRWebService KvrApi RnHuxDllCe

lib="build/$preset/lib"
echo
echo "Open http://127.0.0.1:8080/KVRWebService.dll in a browser, or /KVRWebService.dll on the"
echo "address the host reports below if you gave it another; Ctrl-C stops the host."
exec "build/$preset/bin/kvr-webhost" --config etc/kvr-webhost.conf \
  --extension "/KVRWebService.dll=$lib/libKVRWebService.so" --library-path "$lib" "$@"
