#!/usr/bin/env bash
# Installs the locked npm packages of the tests that run under Node.js, in each folder where
# they are missing or the lock file changed: Playwright for the browser tests (it drives the
# system's Chromium; no browser is downloaded) and the node soap toolkit for the SOAP client
# tests.
set -euo pipefail
case "${1:-}" in
-h | --help)
  echo "Usage: scripts/install-npm-packages.sh"
  echo "Installs the locked npm packages of tests/browser (Playwright) and tests/clients/node"
  echo "(node soap) where they are missing or their lock file is newer."
  exit 0
  ;;
esac
root="$(dirname "$0")/.."
for folder in tests/browser tests/clients/node; do
  installed="$root/$folder/node_modules/.package-lock.json"
  if [ -f "$installed" ] && [ "$installed" -nt "$root/$folder/package-lock.json" ]; then
    continue
  fi
  (cd "$root/$folder" && npm ci --no-audit --no-fund --loglevel=error)
done
