#!/usr/bin/env bash
# Installs what is missing, builds with the given preset (default: "default") and runs the
# whole suite through ctest; "windows" cross-builds and runs the suite under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
preset="${1:-default}"
case "$preset" in
-h | --help)
  echo "Usage: scripts/test.sh [PRESET]"
  echo "Installs what is missing, builds PRESET (default, release, asan, tsan or windows;"
  echo "default: default) in build/PRESET and runs its whole test suite through ctest. The"
  echo "windows preset cross-builds with mingw-w64 and runs the tests under Wine."
  exit 0
  ;;
esac

scripts/install-deps.sh
if [ "$preset" = windows ]; then
  # The Windows end-to-end test takes its client and its other device from the default build.
  cmake --preset default
  cmake --build --preset default --target kvr-webhost kvr-client KVRWebService KvrApi RnHuxDllCe
fi
cmake --preset "$preset"
cmake --build --preset "$preset"
ctest --preset "$preset"
