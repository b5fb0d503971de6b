#!/usr/bin/env bash
# Installs the Debian packages that building, testing and running need, when any is missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config clang libclang-rt-14-dev clang-format
  libgtest-dev libgmock-dev libbenchmark-dev
  libboost-dev libssl-dev libcurl4-openssl-dev libcrypt-dev
  curl wrk openssl nlohmann-json3-dev
  g++-mingw-w64-x86-64-posix googletest wine wine64
  # SOAP toolkits as clients in the tests (node soap comes from npm, below)
  python3-zeep python3-suds python3-lxml php-cli php-soap gsoap libgsoap-dev libsoap-lite-perl
  libsystemd-dev
  # The Debian package: cpack's dependency scan, the unit's sandbox score, the man pages, and
  # what its maintainer scripts call when the test installs it
  dpkg-dev systemd groff-base adduser init-system-helpers
  # The package under a real systemd: a Debian root booted in a container; lintian checks it
  systemd-container debootstrap lintian
  chromium
  # The fleet's scrape configuration and alert rules are tested against the real Prometheus
  prometheus
)
# Node.js and npm run the browser tests and node soap: the machine's own when they are there,
# else Debian's.
command -v node >/dev/null && command -v npm >/dev/null || packages+=(nodejs npm)

# The host's robustness benchmark compares it with nginx.
if [ "${1:-}" = "--bench" ]; then
  packages+=(nginx-light)
fi

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
    missing+=("$package")
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq -o DPkg::Lock::Timeout=600 \
    --no-install-recommends "${missing[@]}"
fi

"$(dirname "$0")/install-npm-packages.sh"
