#!/usr/bin/env bash
# The Debian package as an administrator gets it, in three steps that ctest runs in order:
#   build     cpack makes the package from this build tree
#   contents  its files, conffiles, dependencies and maintainer scripts, and the sandbox score
#             of its unit (systemd-analyze security, "OK" or better)
#   install   dpkg -i into a throwaway root (an overlay over this system in a private mount
#             namespace): the user and directories appear, the service as its unit starts it
#             answers, keeps its parameters under /var/lib/kvr, and dpkg --purge removes it all
#   prefix    cmake --install --prefix into a new directory gives a tree that runs as it is
#   systemd   the package under a real systemd: a Debian root of this machine's release
#             (debootstrap, cached in BUILD_DIR/systemd-root) booted with systemd-nspawn,
#             where dpkg -i starts the unit and the live service is checked end to end
# Usage: package_test.sh BUILD_DIR build|contents|install|prefix|systemd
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

# Starts a host in the background with its output to LOG and waits for the port it reports;
# sets service and the caller's port. The log is made first, so that the wait never reads a
# missing file.
start_host() { # log, what it is (for errors), command...
  local log="$1" what="$2"
  shift 2
  : >"$log"
  "$@" >"$log" 2>&1 &
  service=$!
  for _ in $(seq 600); do
    port="$(sed -n 's|.*listening on http://127\.0\.0\.1:\([0-9]*\).*|\1|p' "$log" | head -1)"
    [ -n "$port" ] && return 0
    kill -0 "$service" 2>/dev/null || { cat "$log" >&2; fail "$what exited"; }
    sleep 0.1
  done
  cat "$log" >&2
  fail "$what did not report its port"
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
    ./usr/share/doc/kvr-webservice/copyright ./usr/share/doc/kvr-webservice/changelog.Debian.gz \
    ./usr/share/doc/kvr-webservice/examples/two-devices/run.sh; do
    grep -qx "$path" <<<"$listing" || fail "the package lacks $path"
  done
  grep -q '^\./usr/local' <<<"$listing" && fail "the package installs under /usr/local"
  grep -q 'test' <<<"$(grep '^\./usr/lib' <<<"$listing")" && fail "a test library is packaged"

  for needed in adduser procps; do
    dpkg-deb -f "$deb" Depends | grep -qw "$needed" || fail "the package does not depend on $needed"
  done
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
  local doc="$scripts/root/usr/share/doc/kvr-webservice"
  [ "$(gzip -dc "$doc/changelog.Debian.gz" | sed -n '1s/^kvr-webservice (\([^)]*\)).*/\1/p')" = \
    "$(dpkg-deb -f "$deb" Version)" ] || fail "the changelog's latest entry is not the package's version"
  head -1 "$doc/copyright" | grep -q '^Format: .*copyright-format/1.0/' ||
    fail "the copyright file is not in the machine-readable format"
  # Every page the installed README links to is installed where the link leads.
  local page
  for page in $(grep -o '](docs/[^)#]*' "$doc/README.md" | cut -c3- | sort -u); do
    [ -f "$doc/$page" ] || fail "the README links to $page, which the package lacks"
  done
  [ -f "$doc/KVRWebService.wsdl" ] || fail "the package lacks the service's WSDL"
  # Errors and warnings fail.
  lintian --fail-on error,warning "$deb" >"$scripts/lintian" 2>&1 ||
    { cat "$scripts/lintian" >&2; fail "lintian"; }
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
  trap 'kill "$service" 2>/dev/null || true' EXIT
  # shellcheck disable=SC2086
  start_host "$log" "the service" \
    chroot --userspec="$uid:$gid" "$root" $command --listen 127.0.0.1:0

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
  start_host "$log" "the installed host" "$prefix/bin/kvr-webhost" \
    --config "$prefix/etc/kvr/kvr-webhost.conf" --listen 127.0.0.1:0 --access-log -
  "$prefix/bin/kvr-client" --url "http://127.0.0.1:$port/KVRWebService.dll" \
    write 2000:01=text:prefixed >/dev/null || { cat "$log" >&2; fail "a write to the installed host"; }
  grep -qa "prefixed" "$prefix/var/lib/kvr/device_parameters.store" ||
    fail "the parameter store is not under the prefix's var/lib/kvr"
  curl -sf "http://127.0.0.1:$port/lorvane.css" >/dev/null || fail "the installed static files"
  echo "installed under a prefix, served on port $port"
}

# The package under a real systemd. The root is this machine's Debian release, made once by
# debootstrap from the mirror apt uses here and kept in BUILD_DIR/systemd-root; the package's
# dependencies come into it from the same mirror. It boots with systemd-nspawn on a throwaway
# overlay and with a network of its own (loopback only), so the service's port is its own.
# In CI a machine that cannot boot it fails the test; elsewhere it is skipped with the reason.
# What boots, and logrotate, which the package recommends.
systemd_root_packages=systemd,systemd-sysv,dbus,logrotate
machine=""
machine_pid=""
machine_work=""
leader=""

cannot_boot() {
  if [ "${CI:-}" = true ]; then
    fail "cannot boot systemd here: $*"
  fi
  echo "SKIPPED: cannot boot systemd here: $*" >&2
  exit $skip
}

check() { echo "check: $*"; }

debian_mirror() {
  local mirror
  mirror="$(sed -n 's/^URIs: *//p' /etc/apt/sources.list.d/*.sources 2>/dev/null |
    grep -v security | head -1)"
  [ -n "$mirror" ] ||
    mirror="$(awk '$1 == "deb" && $2 !~ /security/ { print $2; exit }' /etc/apt/sources.list)"
  echo "$mirror"
}

# The cached root with the package's dependencies, made again when its recipe or those
# dependencies changed (so that one dropped from the package is gone from the root too), or
# when a run broke off while making it.
systemd_root() {
  local depends="$1" root="$build/systemd-root" release recipe mirror
  release="$(. /etc/os-release && echo "$VERSION_CODENAME")"
  recipe="$release minbase $systemd_root_packages; $depends"
  if [ "$(cat "$root/.recipe" 2>/dev/null)" != "$recipe" ]; then
    mirror="$(debian_mirror)"
    [ -n "$mirror" ] || cannot_boot "no Debian mirror in this machine's apt sources"
    echo "making the root: debootstrap $release from $mirror" >&2
    rm -rf "$root" "$root.new"
    debootstrap --variant=minbase --include="$systemd_root_packages" "$release" "$root.new" \
      "$mirror" >"$build/systemd-root.log" 2>&1 ||
      { tail -20 "$build/systemd-root.log" >&2; cannot_boot "debootstrap failed"; }
    echo kvr-test >"$root.new/etc/hostname"
    install_dependencies "$root.new" "$depends"
    echo "$recipe" >"$root.new/.recipe"
    mv "$root.new" "$root"
  fi
  echo "$root"
}

# The package's dependencies, as apt resolves them from the mirror.
install_dependencies() {
  local root="$1" depends="$2"
  systemd-nspawn --quiet --register=no --keep-unit -D "$root" --pipe \
    env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive \
    apt-get satisfy -qq -y --no-install-recommends "$depends" >"$build/systemd-root.log" 2>&1 ||
    { tail -20 "$build/systemd-root.log" >&2; fail "the package's dependencies: $depends"; }
}

in_machine() {
  nsenter --target "$leader" --mount --uts --ipc --net --pid --cgroup --root --wd \
    env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 "$@"
}

machine_fail() {
  echo "--- the unit's journal:" >&2
  in_machine journalctl -u kvr-webhost --no-pager -o short-monotonic 2>&1 | tail -40 >&2
  fail "$@"
}

stop_machine() {
  [ -n "$machine_pid" ] || return 0
  if kill -0 "$machine_pid" 2>/dev/null; then
    [ -n "$leader" ] && in_machine systemctl poweroff --no-block >/dev/null 2>&1
    for _ in $(seq 150); do
      kill -0 "$machine_pid" 2>/dev/null || break
      sleep 0.2
    done
    kill -KILL "$machine_pid" 2>/dev/null || true
  fi
  wait "$machine_pid" 2>/dev/null || true
  rm -rf "/run/systemd/nspawn/propagate/$machine" "$machine_work"
}

boot_machine() {
  local root="$1" log="$2" state=""
  machine="kvr-test-$$"
  systemd-nspawn --quiet --register=no --keep-unit --machine="$machine" -D "$root" \
    --volatile=overlay --private-network --bind-ro="$packages:/mnt/kvr-package" \
    --boot --console=pipe >"$log" 2>&1 </dev/null &
  machine_pid=$!
  trap stop_machine EXIT
  for _ in $(seq 100); do
    leader="$(pgrep -P "$machine_pid" | head -1)" || true
    [ -n "$leader" ] && break
    kill -0 "$machine_pid" 2>/dev/null || { cat "$log" >&2; cannot_boot "systemd-nspawn exited"; }
    sleep 0.1
  done
  [ -n "$leader" ] || cannot_boot "systemd-nspawn started no system"
  # Until its manager answers, and then until it has started everything. A unit of the base
  # system that fails to start degrades the system but not the test.
  for _ in $(seq 600); do
    state="$(in_machine systemctl is-system-running 2>/dev/null)" || true
    case "$state" in running | degraded) break ;; esac
    kill -0 "$machine_pid" 2>/dev/null || break
    sleep 0.2
  done
  case "$state" in
  running) ;;
  degraded) in_machine systemctl --failed --no-pager --plain >&2 ;;
  *) cat "$log" >&2; cannot_boot "the system did not come up (state '$state')" ;;
  esac
}

unit_property() { in_machine systemctl show --value -p "$1" kvr-webhost.service; }

# Each path as the service sees it, tried as its user inside its own mount namespace.
check_sandbox_paths() {
  local pid="$1" uid="$2" gid="$3" path outcome expected
  for probe in /usr:read-only /etc:read-only /home:denied /root:denied \
    /var/lib/kvr:writable /var/log/kvr:writable; do
    path="${probe%%:*}"
    expected="${probe#*:}"
    outcome="$(in_machine nsenter --target "$pid" --mount setpriv --reuid="$uid" \
      --regid="$gid" --clear-groups sh -c "touch $path/.kvr-probe 2>&1 && rm $path/.kvr-probe")" || true
    case "$outcome" in
    "") outcome=writable ;;
    *"Read-only file system"*) outcome=read-only ;;
    *"Permission denied"*) outcome=denied ;;
    esac
    [ "$outcome" = "$expected" ] || machine_fail "$path in the sandbox is $outcome, not $expected"
  done
}

step_systemd() {
  local deb started=$SECONDS root depends work
  deb="$(package_file)"
  [ "$(id -u)" -eq 0 ] || cannot_boot "booting a system needs root"
  for tool in systemd-nspawn debootstrap nsenter; do
    command -v "$tool" >/dev/null || cannot_boot "no $tool (scripts/install-deps.sh installs it)"
  done
  depends="$(dpkg-deb -f "$deb" Depends)"
  root="$(systemd_root "$depends")"
  echo "root ready in $((SECONDS - started))s: $root"
  work="$(mktemp -d "${TMPDIR:-/tmp}/kvr-systemd.XXXXXX")"
  machine_work="$work"
  boot_machine "$root" "$work/console.log"
  echo "systemd up in $((SECONDS - started))s: $(in_machine systemctl --version | head -1)"
  local name
  name="$(basename "$deb")"

  check "dpkg -i starts the unit, active once the host reports ready (Type=notify)"
  in_machine dpkg -i "/mnt/kvr-package/$name" >"$work/dpkg.log" 2>&1 ||
    { cat "$work/dpkg.log" >&2; machine_fail "dpkg -i"; }
  [ "$(unit_property ActiveState)/$(unit_property SubState)" = active/running ] ||
    machine_fail "the unit is $(unit_property ActiveState)/$(unit_property SubState)"
  [ "$(unit_property Type)" = notify ] || machine_fail "the unit's type: $(unit_property Type)"
  [ "$(unit_property StatusText)" = "listening on http://127.0.0.1:8080" ] ||
    machine_fail "the status the host reported: '$(unit_property StatusText)'"
  [ "$(unit_property UnitFileState)" = enabled ] ||
    machine_fail "the unit is $(unit_property UnitFileState), not enabled"

  local pid uid gid
  pid="$(unit_property MainPID)"
  uid="$(in_machine id -u kvr)"
  gid="$(in_machine id -g kvr)"
  check "the service runs as the system user kvr ($uid), without capabilities or new privileges"
  [ "$(in_machine getent passwd kvr | cut -d: -f7)" = /usr/sbin/nologin ] ||
    machine_fail "kvr is no system user: $(in_machine getent passwd kvr)"
  local status
  status="$(in_machine cat "/proc/$pid/status")"
  grep -Eq "^Uid:\s+$uid\s+$uid\s+$uid\s+$uid$" <<<"$status" || machine_fail "uids: $status"
  grep -Eq "^Gid:\s+$gid\s+$gid\s+$gid\s+$gid$" <<<"$status" || machine_fail "gids: $status"
  for field in CapEff CapBnd CapAmb; do
    grep -Eq "^$field:\s+0+$" <<<"$status" || machine_fail "$field: $status"
  done
  grep -Eq '^NoNewPrivs:\s+1$' <<<"$status" || machine_fail "NoNewPrivs: $status"
  grep -Eq '^Seccomp:\s+2$' <<<"$status" || machine_fail "no system-call filter: $status"

  check "a value written with kvr-client is read back and stored under /var/lib/kvr"
  local url=http://127.0.0.1:8080/KVRWebService.dll
  in_machine kvr-client --url "$url" write 2000:01=text:under-systemd >/dev/null ||
    machine_fail "a write through the service"
  in_machine kvr-client --url "$url" read 2000:01 | grep -q under-systemd ||
    machine_fail "the value read back"
  [ "$(in_machine stat -c %U /var/lib/kvr/device_parameters.store)" = kvr ] ||
    machine_fail "the parameter store is not the service's own"
  in_machine grep -qa under-systemd /var/lib/kvr/device_parameters.store ||
    machine_fail "the value is not in /var/lib/kvr/device_parameters.store"

  check "the write is in the audit trail and its copy in the journal"
  # The host appends the trail on a thread of its own, a moment after the answer.
  local audited=""
  for _ in $(seq 50); do
    in_machine grep -q '"object":"2000:01","name":"device.location","old":"unassigned","new":"under-systemd"' \
      /var/log/kvr/audit.log && audited=yes && break
    sleep 0.1
  done
  [ -n "$audited" ] || machine_fail "no audit line: $(in_machine cat /var/log/kvr/audit.log)"
  [ "$(in_machine stat -c %U /var/log/kvr/audit.log)" = kvr ] ||
    machine_fail "the audit log is not the service's own"
  in_machine kvr-client audit object=device.location | grep -q ' 2000:01 device.location "unassigned" -> "under-systemd" written$' ||
    machine_fail "kvr-client audit: $(in_machine kvr-client audit 2>&1)"
  local journaled=""
  for _ in $(seq 50); do
    in_machine journalctl -t kvr-audit KVR_OBJECT=2000:01 KVR_OUTCOME=written -o cat --no-pager \
      | grep -q '"new":"under-systemd"' && journaled=yes && break
    sleep 0.1
  done
  [ -n "$journaled" ] || machine_fail "no audit line in the journal"

  check "the sandbox: /usr and /etc read-only, /home and /root out of reach, state writable"
  check_sandbox_paths "$pid" "$uid" "$gid"
  for property in ProtectSystem=strict ProtectHome=yes PrivateTmp=yes PrivateDevices=yes \
    PrivateUsers=yes NoNewPrivileges=yes RestrictSUIDSGID=yes; do
    [ "$(unit_property "${property%%=*}")" = "${property#*=}" ] ||
      machine_fail "${property%%=*} is $(unit_property "${property%%=*}")"
  done
  in_machine systemd-analyze security --no-pager --threshold=49 kvr-webhost.service \
    >"$work/security" 2>&1 || { cat "$work/security" >&2; machine_fail "the live sandbox scores worse than OK"; }
  echo "  live unit: $(grep 'Overall exposure level' "$work/security")"

  check "the journal has the start-up lines"
  in_machine journalctl -u kvr-webhost -o cat --no-pager >"$work/journal"
  for line in "extension /KVRWebService.dll -> /usr/lib/kvr/libKVRWebService.so" \
    "listening on http://127.0.0.1:8080"; do
    grep -qF "$line" "$work/journal" || machine_fail "no '$line' in the journal"
  done
  ! grep -q '^\[20' "$work/journal" || machine_fail "the host stamps its journal lines a second time"

  check "logrotate and its systemctl reload: RELOADING=1 then READY=1, the log reopened, serving"
  in_machine systemd-analyze log-level debug
  in_machine logrotate --force /etc/logrotate.d/kvr-webhost || machine_fail "logrotate"
  in_machine test -s /var/log/kvr/access.log.1 || machine_fail "logrotate rotated no access log"
  local reloaded=""
  for _ in $(seq 100); do
    in_machine journalctl -u kvr-webhost -o cat --no-pager >"$work/journal"
    grep -q "reopened the log files on SIGHUP" "$work/journal" &&
      grep -q "Got notification message from PID $pid (READY=1)" "$work/journal" &&
      reloaded=yes && break
    sleep 0.1
  done
  in_machine systemd-analyze log-level info
  [ -n "$reloaded" ] || machine_fail "no reload seen in the journal"
  grep -q "Reloaded kvr-webhost.service" "$work/journal" || machine_fail "no systemctl reload"
  grep -q "Got notification message from PID $pid (RELOADING=1, MONOTONIC_USEC=" \
    "$work/journal" || machine_fail "the host did not report the reload"
  [ "$(unit_property MainPID)/$(unit_property ActiveState)" = "$pid/active" ] ||
    machine_fail "after the reload: $(unit_property MainPID)/$(unit_property ActiveState)"
  in_machine kvr-client --url "$url" read 2000:01 | grep -q under-systemd ||
    machine_fail "a read after the reload"
  in_machine grep -q POST /var/log/kvr/access.log || machine_fail "the new access log is empty"
  in_machine grep -q POST /var/log/kvr/access.log.1 || machine_fail "the old access log is empty"
  in_machine test -s /var/log/kvr/audit.log.1 || machine_fail "logrotate rotated no audit log"
  in_machine kvr-client --url "$url" write 2000:01=text:after-rotation >/dev/null ||
    machine_fail "a write after the rotation"
  audited=""
  for _ in $(seq 50); do
    in_machine grep -q after-rotation /var/log/kvr/audit.log && audited=yes && break
    sleep 0.1
  done
  [ -n "$audited" ] || machine_fail "the new audit log is empty"

  check "systemctl stop: a clean exit after the extension is unloaded"
  in_machine systemctl stop kvr-webhost.service || machine_fail "systemctl stop"
  [ "$(unit_property ActiveState)/$(unit_property Result)/$(unit_property ExecMainStatus)" = \
    inactive/success/0 ] || machine_fail "after stop: $(unit_property ActiveState)/\
$(unit_property Result)/$(unit_property ExecMainStatus)"
  in_machine journalctl -u kvr-webhost -o cat --no-pager >"$work/journal"
  { grep -qx "shutting down on SIGTERM" "$work/journal" &&
    grep -qx "stopped" "$work/journal"; } || machine_fail "no orderly shutdown in the journal"

  check "a settings error: systemctl start fails with the host's reason in the journal"
  in_machine sed -i.good 's/^registry-file = .*/registry-file = missing.reg/' \
    /etc/kvr/kvr-webhost.conf
  in_machine systemctl start kvr-webhost.service 2>/dev/null &&
    machine_fail "systemctl start succeeded without a registry file"
  [ "$(unit_property ActiveState)/$(unit_property NRestarts)" = failed/0 ] ||
    machine_fail "a settings error is $(unit_property ActiveState) after \
$(unit_property NRestarts) restarts, not failed at once"
  in_machine journalctl -u kvr-webhost -o cat --no-pager >"$work/journal"
  grep -q "registry-file: /etc/kvr/missing.reg does not exist" "$work/journal" ||
    machine_fail "no reason for the failed start in the journal"
  in_machine mv /etc/kvr/kvr-webhost.conf.good /etc/kvr/kvr-webhost.conf
  in_machine systemctl reset-failed kvr-webhost.service

  check "dpkg -r stops the service and keeps its data; dpkg --purge removes that too"
  in_machine systemctl start kvr-webhost.service || machine_fail "systemctl start"
  pid="$(unit_property MainPID)"
  in_machine dpkg -r kvr-webservice >"$work/dpkg.log" 2>&1 ||
    { cat "$work/dpkg.log" >&2; machine_fail "dpkg -r"; }
  in_machine test ! -e "/proc/$pid" || machine_fail "the service outlived the removal"
  for kept in /var/lib/kvr/device_parameters.store /var/log/kvr/access.log \
    /etc/kvr/kvr-webhost.conf; do
    in_machine test -e "$kept" || machine_fail "$kept is gone after dpkg -r"
  done
  in_machine dpkg --purge kvr-webservice >"$work/dpkg.log" 2>&1 ||
    { cat "$work/dpkg.log" >&2; machine_fail "dpkg --purge"; }
  [ "$(unit_property LoadState)" = not-found ] ||
    machine_fail "the unit is $(unit_property LoadState) after purge"
  for gone in /var/lib/kvr /var/log/kvr /etc/kvr /usr/bin/kvr-webhost \
    /etc/systemd/system/multi-user.target.wants/kvr-webhost.service; do
    in_machine test ! -e "$gone" || machine_fail "$gone is left after purge"
  done

  stop_machine
  echo "passed under systemd in $((SECONDS - started))s"
}

case "$step" in
build) step_build ;;
contents) step_contents ;;
install) step_install ;;
install-inside) step_install_inside "$3" "$4" ;;
prefix) step_prefix ;;
systemd) step_systemd ;;
*) fail "unknown step $step" ;;
esac
