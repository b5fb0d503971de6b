#!/usr/bin/env bash
# The README's test command: installs what the suite needs beyond running (the test set of
# install-deps.sh), builds with the given preset (default: "default") and runs the whole suite
# through ctest; "windows" cross-builds and runs the suite under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
preset="${1:-default}"
case "$preset" in
-h | --help)
  echo "Usage: scripts/test.sh [PRESET]"
  echo "Installs what the suite needs (scripts/install-deps.sh test), builds PRESET (default,"
  echo "release, asan, tsan or windows; default: default) in build/PRESET and runs its whole"
  echo "test suite through ctest. The windows preset cross-builds with mingw-w64 and runs the"
  echo "tests under Wine."
  exit 0
  ;;
default | release | asan | tsan | windows) ;;
*)
  echo "scripts/test.sh: unknown preset \"$preset\" (default, release, asan, tsan or windows)" >&2
  exit 2
  ;;
esac

scripts/install-deps.sh test
if [ "$preset" = windows ]; then
  # The Windows end-to-end test takes its client and its other device from the default build.
  cmake --preset default
  cmake --build --preset default --target kvr-webhost kvr-client KVRWebService KvrApi RnHuxDllCe
fi
cmake --preset "$preset"
cmake --build --preset "$preset"
ctest --preset "$preset"
