#!/usr/bin/env bash
# Installs the locked Playwright package of the browser tests when it is missing or the lock
# file changed. It drives the system's Chromium; no browser is downloaded.
set -euo pipefail
case "${1:-}" in
-h | --help)
  echo "Usage: scripts/install-browser-tests.sh"
  echo "Installs the browser tests' npm packages (tests/browser/package-lock.json) into"
  echo "tests/browser/node_modules when they are missing or the lock file is newer."
  exit 0
  ;;
esac
cd "$(dirname "$0")/../tests/browser"
installed=node_modules/.package-lock.json
if [ -f "$installed" ] && [ "$installed" -nt package-lock.json ]; then
  exit 0
fi
npm ci --no-audit --no-fund --loglevel=error
