#!/usr/bin/env bash
# The ISAPI test host under Wine against the echo extension: a request from a file (small,
# beyond the read-ahead, without a body) and one over a loopback socket.
#   isapi_test_host_test.sh WINE_RUN WINEPREFIX HOST_EXE ECHO_DLL
set -uo pipefail
wineRun="$1" prefix="$2" host="$3" extension="$4"
. "$(dirname "$0")/script_checks.sh"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1

post() { # body size -> raw request in request.http
  head -c "$1" /dev/zero | tr '\0' 'x' >body
  printf 'POST /echo.dll?a=1 HTTP/1.1\r\nHost: test\r\nContent-Type: text/xml\r\nContent-Length: %s\r\n\r\n' \
    "$1" >request.http
  cat body >>request.http
}

serveFile() {
  "$wineRun" "$prefix" "$host" "$(windowsPath "$extension")" --request \
    "$(windowsPath "$work/request.http")" >answer 2>log
  echo "exit $?" >>log
}

post 10
serveFile
expect "small body: answer" $'HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n' "$(cat answer)"
expect "small body: control block" $'method=POST\npath=/echo.dll\nquery=a=1\ncontent-type=text/xml\ntotal=10\navailable=10\nreceived=10\nbody=xxxxxxxxxx' "$(cat answer)"
expect "entry points" 'GetExtensionVersion: TRUE, version 0x00080000, "Echo"' "$(cat log)"
expect "entry points" 'HttpExtensionProc: 2' "$(cat log)"
expect "entry points" $'TerminateExtension(HSE_TERM_ADVISORY_UNLOAD): FALSE\nTerminateExtension(HSE_TERM_MUST_UNLOAD): TRUE\nexit 0' "$(cat log)"

post 100000
serveFile
expect "large body: read ahead, then ReadClient" $'total=100000\navailable=49152\nreceived=100000\n' "$(cat answer)"
expect "large body: bytes" "body=$(cat body)" "$(cat answer)"

printf 'GET /echo.dll HTTP/1.1\r\nHost: test\r\n\r\n' >request.http
serveFile
expect "no body" $'method=GET\npath=/echo.dll\nquery=\ncontent-type=\ntotal=0\navailable=0\nreceived=0\nbody=' "$(cat answer)"

printf 'POST /echo.dll HTTP/1.1\r\nContent-Length: 4\r\n' >request.http
serveFile
expect "truncated head" "the request ended before its head did" "$(cat log)"
expect "truncated head" "exit 1" "$(cat log)"

# Over loopback: the host announces its port, curl on Linux posts to it.
# Started directly, so that its id is the Wine process's own and a kill reaches it.
"$wineRun" "$prefix" "$host" "$(windowsPath "$extension")" --listen 0 >announced 2>socket.log &
hostPid=$!
trap 'kill -KILL "$hostPid" 2>/dev/null; rm -rf "$work"' EXIT
port=""
for _ in $(seq 600); do
  # Only a whole line: the port's digits may arrive in more than one write.
  port="$(sed -n 's/^listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p' announced | head -n 1)"
  [ -z "$(tail -c 1 announced)" ] || port=""
  [ -n "$port" ] || ! kill -0 "$hostPid" 2>/dev/null && break
  sleep 0.2
done
if [ -n "$port" ]; then
  answer="$(curl -sS --max-time 120 -H 'Content-Type: text/xml' --data-binary 'over the socket' \
    "http://127.0.0.1:$port/echo.dll")"
  expect "socket: answer" $'method=POST\npath=/echo.dll\nquery=\ncontent-type=text/xml\ntotal=15\navailable=15\nreceived=15\nbody=over the socket' "$answer"
else
  echo "FAILED socket: the host announced no port: $(cat socket.log)" >&2
  failures=$((failures + 1))
  kill -KILL "$hostPid"
fi
# The host ends after its one request; one still waiting for it is stopped.
for _ in $(seq 300); do
  kill -0 "$hostPid" 2>/dev/null || break
  sleep 0.2
done
kill -KILL "$hostPid" 2>/dev/null
wait "$hostPid"
expect "socket: host exit" "exit 0" "exit $?"
expect "socket: entry points" 'TerminateExtension(HSE_TERM_MUST_UNLOAD): TRUE' "$(cat socket.log)"

finish
