#!/usr/bin/env bash
# Installs the locked Playwright package of the browser tests when it is missing or the lock
# file changed. It drives the system's Chromium; no browser is downloaded.
set -euo pipefail
cd "$(dirname "$0")/../tests/browser"
installed=node_modules/.package-lock.json
if [ -f "$installed" ] && [ "$installed" -nt package-lock.json ]; then
  exit 0
fi
npm ci --no-audit --no-fund --loglevel=error
