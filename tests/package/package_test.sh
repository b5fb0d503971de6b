#!/usr/bin/env bash
# The Debian package as an administrator gets it, in three steps that ctest runs in order:
#   build     cpack makes the package from this build tree
#   contents  its files, conffiles, dependencies and maintainer scripts, and the sandbox score
#             of its unit (systemd-analyze security, "OK" or better)
#   install   dpkg -i into a throwaway root (an overlay over this system in a private mount
#             namespace): the user and directories appear, the service as its unit starts it
#             answers, keeps its parameters under /var/lib/kvr, and dpkg --purge removes it all
#   prefix    cmake --install --prefix into a new directory gives a tree that runs as it is
# Usage: package_test.sh BUILD_DIR build|contents|install|prefix
set -euo pipefail
build="$1"
step="$2"
packages="$build/package-test"
skip=77
service=""
prefix=""

fail() {
  echo "FAILED: $*" >&2
  exit 1
}

package_file() {
  local found=("$packages"/kvr-webservice_*.deb)
  [ -f "${found[0]}" ] || fail "no package in $packages: run the build step first"
  echo "${found[0]}"
}

step_build() {
  rm -rf "$packages"
  (cd "$build" && cpack -G DEB -B "$packages" >"$packages.log" 2>&1) ||
    { cat "$packages.log" >&2; fail "cpack"; }
  echo "built $(package_file)"
}

step_contents() {
  local deb listing scripts
  deb="$(package_file)"
  listing="$(dpkg-deb -c "$deb" | awk '{print $6}')"
  for path in ./usr/bin/kvr-webhost ./usr/bin/kvr-client ./usr/lib/kvr/libKVRWebService.so \
    ./usr/lib/kvr/libKvrApi.so ./usr/lib/kvr/libRnHuxDllCe.so \
    ./usr/lib/systemd/system/kvr-webhost.service ./etc/kvr/kvr-webhost.conf \
    ./etc/kvr/registry.reg ./etc/kvr/device_parameters.txt ./etc/logrotate.d/kvr-webhost \
    ./usr/share/kvr/web/lorvane.css ./usr/share/man/man1/kvr-webhost.1.gz \
    ./usr/share/man/man1/kvr-client.1.gz ./usr/share/doc/kvr-webservice/README.md \
    ./usr/share/doc/kvr-webservice/examples/two-devices/run.sh; do
    grep -qx "$path" <<<"$listing" || fail "the package lacks $path"
  done
  grep -q '^\./usr/local' <<<"$listing" && fail "the package installs under /usr/local"
  grep -q 'test' <<<"$(grep '^\./usr/lib' <<<"$listing")" && fail "a test library is packaged"

  dpkg-deb -f "$deb" Depends | grep -q adduser || fail "the package does not depend on adduser"
  [ "$(dpkg-deb -I "$deb" conffiles | sort)" = "$(printf '%s\n' /etc/kvr/device_parameters.txt \
    /etc/kvr/kvr-webhost.conf /etc/kvr/registry.reg /etc/logrotate.d/kvr-webhost)" ] ||
    fail "conffiles: $(dpkg-deb -I "$deb" conffiles)"

  scripts="$(mktemp -d)"
  trap 'rm -rf "$scripts"' RETURN
  dpkg-deb -e "$deb" "$scripts"
  for script in postinst prerm postrm; do
    [ -x "$scripts/$script" ] || fail "$script is missing or not executable"
    sh -n "$scripts/$script" || fail "$script does not parse"
  done

  for page in kvr-webhost.1 kvr-client.1; do
    dpkg-deb --fsys-tarfile "$deb" | tar -xO "./usr/share/man/man1/$page.gz" | gzip -d |
      groff -man -ww -z 2>&1 | (! grep .) || fail "$page has roff warnings"
  done

  dpkg-deb -x "$deb" "$scripts/root"
  local unit="$scripts/root/usr/lib/systemd/system/kvr-webhost.service"
  grep -qx 'Type=notify' "$unit" || fail "the unit does not wait for readiness"
  grep -qx 'ExecReload=/bin/kill -HUP $MAINPID' "$unit" || fail "the unit has no reload"
  # Exposure below 5.0 is systemd's "OK"; its threshold counts in tenths.
  systemd-analyze security --offline=true --threshold=49 "$unit" >"$scripts/score" 2>&1 ||
    { cat "$scripts/score" >&2; fail "the unit's sandbox scores worse than OK"; }
  grep 'Overall exposure level' "$scripts/score"
}

# Runs in a private mount namespace: an overlay over / takes every change dpkg makes.
step_install_inside() {
  local deb="$1" work="$2" root="$2/root"
  mkdir -p "$work/upper" "$work/overlay-work" "$root"
  mount -t overlay overlay -o "lowerdir=/,upperdir=$work/upper,workdir=$work/overlay-work" \
    "$root" || exit $skip
  mount -t proc proc "$root/proc"
  mount --rbind /dev "$root/dev"
  mkdir -p "$root/tmp/kvr-package"
  cp "$deb" "$root/tmp/kvr-package/kvr-webservice.deb"
  in_root() { chroot "$root" "$@"; }

  in_root dpkg --purge kvr-webservice >/dev/null 2>&1 || true
  in_root dpkg -i /tmp/kvr-package/kvr-webservice.deb || fail "dpkg -i"
  in_root getent passwd kvr >/dev/null || fail "no system user kvr"
  [ "$(in_root stat -c '%U:%G %a' /var/lib/kvr)" = "kvr:kvr 750" ] ||
    fail "/var/lib/kvr: $(in_root stat -c '%U:%G %a' /var/lib/kvr)"
  [ "$(in_root stat -c '%U:%G %a' /etc/kvr)" = "root:kvr 750" ] ||
    fail "/etc/kvr: $(in_root stat -c '%U:%G %a' /etc/kvr)"

  # The service as its unit starts it, as its user; only the port is changed to a free one.
  local command uid gid log="$work/service.log" port=""
  command="$(sed -n 's/^ExecStart=//p' "$root/usr/lib/systemd/system/kvr-webhost.service")"
  uid="$(in_root id -u kvr)"
  gid="$(in_root id -g kvr)"
  # shellcheck disable=SC2086
  chroot --userspec="$uid:$gid" "$root" $command --listen 127.0.0.1:0 >"$log" 2>&1 &
  service=$!
  trap 'kill "$service" 2>/dev/null || true' EXIT
  for _ in $(seq 600); do
    port="$(sed -n 's|.*listening on http://127\.0\.0\.1:\([0-9]*\).*|\1|p' "$log" | head -1)"
    [ -n "$port" ] && break
    kill -0 $service 2>/dev/null || { cat "$log" >&2; fail "the service exited"; }
    sleep 0.1
  done
  [ -n "$port" ] || { cat "$log" >&2; fail "the service did not report its port"; }

  local url="http://127.0.0.1:$port/KVRWebService.dll"
  in_root kvr-client --url "$url" write 2000:01=text:installed ||
    { cat "$log" >&2; fail "a write through the installed service"; }
  in_root kvr-client --url "$url" read 2000:01 | grep -q installed || fail "the value read back"
  [ "$(in_root stat -c %U /var/lib/kvr/device_parameters.store)" = kvr ] ||
    fail "the parameter store is not the service's own under /var/lib/kvr"
  curl -sf "http://127.0.0.1:$port/lorvane.css" >/dev/null || fail "the static files"
  kill -TERM $service
  wait $service || fail "the service did not stop cleanly: $(cat "$log")"
  grep -q '"GET /lorvane.css' "$root/var/log/kvr/access.log" || fail "no access log"

  in_root dpkg --purge kvr-webservice || fail "dpkg --purge"
  for gone in /var/lib/kvr /var/log/kvr /etc/kvr /usr/bin/kvr-webhost; do
    [ ! -e "$root$gone" ] || fail "$gone is left after purge"
  done
  echo "installed, served on port $port, purged"
}

step_install() {
  local deb work status=0
  deb="$(package_file)"
  if [ "$(id -u)" -ne 0 ] || ! unshare --mount true 2>/dev/null; then
    echo "SKIPPED: installing needs root and mount namespaces" >&2
    exit $skip
  fi
  work="$(mktemp -d "${TMPDIR:-/tmp}/kvr-package-root.XXXXXX")"
  unshare --mount --propagation private "$0" "$build" install-inside "$deb" "$work" || status=$?
  rm -rf "$work"
  [ $status -eq $skip ] && echo "SKIPPED: no overlay mount over / here" >&2
  exit $status
}

# cmake --install with a prefix of its own gives a tree that runs as it is: its settings name
# its own libraries, static files and state directory.
step_prefix() {
  local log="" port=""
  prefix="$(mktemp -d "${TMPDIR:-/tmp}/kvr-prefix.XXXXXX")"
  trap 'kill "$service" 2>/dev/null || true; rm -rf "$prefix"' EXIT
  cmake --install "$build" --prefix "$prefix" >"$prefix.log" 2>&1 ||
    { cat "$prefix.log" >&2; rm -f "$prefix.log"; fail "cmake --install --prefix"; }
  rm -f "$prefix.log"
  grep -q "library-path = $prefix/lib/kvr" "$prefix/etc/kvr/kvr-webhost.conf" ||
    fail "the installed settings do not name the prefix's libraries"
  log="$prefix/host.log"
  "$prefix/bin/kvr-webhost" --config "$prefix/etc/kvr/kvr-webhost.conf" \
    --listen 127.0.0.1:0 --access-log - >"$log" 2>&1 &
  service=$!
  for _ in $(seq 600); do
    port="$(sed -n 's|.*listening on http://127\.0\.0\.1:\([0-9]*\).*|\1|p' "$log" | head -1)"
    [ -n "$port" ] && break
    kill -0 "$service" 2>/dev/null || { cat "$log" >&2; fail "the installed host exited"; }
    sleep 0.1
  done
  [ -n "$port" ] || { cat "$log" >&2; fail "the installed host did not report its port"; }
  "$prefix/bin/kvr-client" --url "http://127.0.0.1:$port/KVRWebService.dll" \
    write 2000:01=text:prefixed >/dev/null || { cat "$log" >&2; fail "a write to the installed host"; }
  grep -q "2000:01" "$prefix/var/lib/kvr/device_parameters.store" ||
    fail "the parameter store is not under the prefix's var/lib/kvr"
  curl -sf "http://127.0.0.1:$port/lorvane.css" >/dev/null || fail "the installed static files"
  echo "installed under a prefix, served on port $port"
}

case "$step" in
build) step_build ;;
contents) step_contents ;;
install) step_install ;;
install-inside) step_install_inside "$3" "$4" ;;
prefix) step_prefix ;;
*) fail "unknown step $step" ;;
esac
