#!/usr/bin/env bash
# Runs one Windows program of the build under Wine, in the build's own Wine prefix:
#   scripts/wine-run.sh PREFIX PROGRAM [ARGUMENTS...]
# The first caller starts the Wine server and boots the prefix with their output on /dev/null;
# Wine's service processes would otherwise inherit the caller's output (ctest's pipe) and hold
# it open, stalling every test that follows.
set -euo pipefail

case "${1:-}" in
-h | --help)
  echo "Usage: scripts/wine-run.sh WINEPREFIX PROGRAM [ARGUMENTS...]"
  echo "Runs a Windows program of the build under Wine in the prefix WINEPREFIX (created on"
  echo "first use), e.g. scripts/wine-run.sh build/windows/wine-prefix build/windows/bin/X.exe."
  exit 0
  ;;
esac
if [ $# -lt 2 ]; then
  echo "usage: $0 WINEPREFIX PROGRAM [ARGUMENTS...]" >&2
  exit 2
fi
export WINEPREFIX="$1"
shift
export WINEDEBUG="${WINEDEBUG:--all}"
# No prompts to install .NET or Gecko, no desktop menu entries.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=;winemenubuilder.exe=d}"

wine=""
for candidate in /usr/lib/wine/wine64 "$(command -v wine64 || true)" "$(command -v wine || true)"; do
  if [ -n "$candidate" ] && [ -x "$candidate" ]; then
    wine="$candidate"
    break
  fi
done
if [ -z "$wine" ]; then
  echo "$0: Wine is not installed; scripts/install-deps.sh test installs it (packages wine, wine64)" >&2
  exit 2
fi

# Without address randomisation: Debian's loader has no preloader to hold Wine's fixed ranges,
# and a randomised program break now and then takes the page of the shared user data, so the
# program dies before its first line ("failed to map the shared user data").
fixedLayout=(setarch "$(uname -m)" --addr-no-randomize)

mkdir -p "$WINEPREFIX"
{
  flock 9
  # Exit status 2: a server for this prefix is already running, and it was booted by the caller
  # that started it, under this same lock. The lock's descriptor stays out of Wine's processes,
  # or the server would hold the lock for its whole life.
  status=0
  wineserver -p15 </dev/null >/dev/null 2>&1 9>&- || status=$?
  if [ "$status" -eq 0 ]; then
    "${fixedLayout[@]}" wineboot -i </dev/null >/dev/null 2>&1 9>&-
  fi
} 9>"$WINEPREFIX.lock"

exec "${fixedLayout[@]}" "$wine" "$@"
