#!/usr/bin/env bash
# Installs the Debian packages of the named sets, those that are missing:
#   run    building and running: the host, the client, the libraries, the man pages, the package
#   test   everything the test suite needs, with the run set and the tests' npm packages
#   bench  the benchmarks' extras, with the test set
# Without a set: test. --list prints the packages of the sets instead of installing them.
set -euo pipefail

usage() {
  cat <<'EOF'
Usage: scripts/install-deps.sh [--list] [SET...]
Installs the Debian packages of each SET that are not installed yet (as root, or with sudo).
  run    what building and running need: compiler, CMake, the libraries the host and the
         client link, curl and openssl for the README's steps, cpack's tools for the package
  test   everything the whole test suite needs (includes run): GoogleTest, the SOAP toolkits,
         Wine and mingw-w64, Chromium and Node.js with the tests' npm packages, lintian,
         systemd-container and debootstrap, Prometheus
  bench  the benchmarks' extras (includes test): wrk, valgrind, nginx-light
Without a SET: test. --list prints the packages of the sets, one a line, and installs nothing.
EOF
}

# What building and running need. cpack's Debian generator needs dpkg-dev and file; the man
# pages are read with man.
run_packages=(
  build-essential
  cmake
  ninja-build
  pkg-config
  libboost-dev
  libssl-dev
  libcurl4-openssl-dev
  libcrypt-dev
  libsystemd-dev
  nlohmann-json3-dev
  curl
  openssl
  dpkg-dev
  file
  man-db
)

# The suite: the test frameworks, the fuzz preset's compiler, the SOAP toolkits of the client
# tests (node soap comes from npm), the Windows build under Wine, the browser tests, the Debian
# package installed and booted under a real systemd (what its maintainer scripts call, a Debian
# root in a container, lintian), and the real Prometheus that the fleet's scrape configuration
# and alert rules are tested against.
test_packages=(
  libgtest-dev
  libgmock-dev
  googletest
  libbenchmark-dev
  clang
  libclang-rt-14-dev
  clang-format
  python3-zeep
  python3-suds
  python3-lxml
  php-cli
  php-soap
  gsoap
  libgsoap-dev
  libsoap-lite-perl
  g++-mingw-w64-x86-64-posix
  wine
  wine64
  chromium
  systemd
  groff-base
  adduser
  init-system-helpers
  systemd-container
  debootstrap
  lintian
  prometheus
)
# Node.js and npm run the browser tests and node soap: the machine's own when they are there,
# else Debian's.
command -v node >/dev/null && command -v npm >/dev/null || test_packages+=(nodejs npm)

# The benchmarks: load generators, the instruction counts, the robustness benchmark's peer.
bench_packages=(
  wrk
  valgrind
  nginx-light
)

list=false
sets=()
for argument in "$@"; do
  case "$argument" in
  -h | --help)
    usage
    exit 0
    ;;
  --list) list=true ;;
  run | test | bench) sets+=("$argument") ;;
  *)
    echo "install-deps.sh: unknown set \"$argument\" (run, test or bench; --help)" >&2
    exit 2
    ;;
  esac
done
[ ${#sets[@]} -gt 0 ] || sets=(test)

packages=()
npm_packages=false
for set in "${sets[@]}"; do
  case "$set" in
  bench) packages+=("${bench_packages[@]}") ;&
  test)
    packages+=("${test_packages[@]}")
    npm_packages=true
    ;&
  run) packages+=("${run_packages[@]}") ;;
  esac
done
mapfile -t packages < <(printf '%s\n' "${packages[@]}" | sort -u)

if $list; then
  printf '%s\n' "${packages[@]}"
  exit 0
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

if $npm_packages; then
  "$(dirname "$0")/install-npm-packages.sh"
fi
