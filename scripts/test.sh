#!/usr/bin/env bash
# Installs what is missing, builds with the given preset (default: "default") and runs the
# whole suite through ctest.
set -euo pipefail
cd "$(dirname "$0")/.."
preset="${1:-default}"
case "$preset" in
-h | --help)
  echo "Usage: scripts/test.sh [PRESET]"
  echo "Installs what is missing, builds PRESET (default, release, asan or tsan; default:"
  echo "default) in build/PRESET and runs its whole test suite through ctest."
  exit 0
  ;;
esac

scripts/install-deps.sh
cmake --preset "$preset"
cmake --build --preset "$preset"
ctest --preset "$preset"
