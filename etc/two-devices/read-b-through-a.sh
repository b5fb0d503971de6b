#!/usr/bin/env bash
# Reads device B's name (object 1000:01) through device A, as a client would: one sum read
# addressed to B's network identifier, posted to A. Prints the name; fails with the reason when
# the read does.
set -euo pipefail
case "${1:-}" in
-h | --help)
  cat <<'EOF'
Usage: etc/two-devices/read-b-through-a.sh [URL_OF_A]
Reads device B's name (object 1000:01) through device A with one ReadWrite call addressed to
B's network identifier 10.0.0.2.1.1, and prints it. URL_OF_A defaults to
http://127.0.0.1:$KVR_PORT_A/KVRWebService.dll (KVR_PORT_A default 8081). Exits 1, saying why,
when the call fails, A answers with a fault or without B's data, or B refuses the read.
EOF
  exit 0
  ;;
esac
a="${1:-http://127.0.0.1:${KVR_PORT_A:-8081}/KVRWebService.dll}"
fail() {
  echo "read-b-through-a.sh: $*" >&2
  exit 1
}

# One record: index group 0xF080, index offset 0x10000001 (index 1000, subIndex 01), 64 bytes.
record="$(printf '\x80\xf0\x00\x00\x01\x00\x00\x10\x40\x00\x00\x00' | base64 -w0)"
body="<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body>\
<u:ReadWrite xmlns:u=\"urn:orilux.com:service:halvorn:1\"><netId>10.0.0.2.1.1</netId><nPort>851</nPort>\
<indexGroup>61568</indexGroup><indexOffset>1</indexOffset><cbRdLen>72</cbRdLen>\
<pwrData>$record</pwrData></u:ReadWrite></s:Body></s:Envelope>"
answer="$(curl -sS --max-time 15 -H 'Content-Type: text/xml' --data-binary "$body" "$a")" ||
  fail "no answer from device A at $a (is etc/two-devices/run.sh running?)"
case "$answer" in
*"<faultstring>"*)
  reason="${answer#*<faultstring>}"
  fail "device A answered with a fault: ${reason%%</faultstring>*}"
  ;;
*"<ppRdData"*) ;;
*) fail "device A's answer has no read buffer: ${answer:0:200}" ;;
esac
# The element's text, whatever attributes it carries; none when it is empty.
data="${answer#*<ppRdData}"
tag="${data%%>*}"
data="${data#*>}"
data="${data%%</ppRdData>*}"
[ "${tag: -1}" != / ] || data=""
[ -n "$data" ] ||
  fail "device A answered without B's data: B is not reachable through A's route (is device B running?)"

# The read buffer: the result word and the byte count of the one read (little-endian), then
# the bytes read.
hex="$(printf '%s' "$data" | base64 -d | od -An -v -t x1 | tr -d ' \n')"
[ ${#hex} -ge 16 ] || fail "the read buffer is ${#hex} hex digits, shorter than its 8-byte entry"
le32() { echo "$((16#${1:6:2}${1:4:2}${1:2:2}${1:0:2}))"; }
result="$(le32 "${hex:0:8}")"
count="$(le32 "${hex:8:8}")"
[ "$result" -eq 0 ] || fail "device B refused the read: result $(printf '0x%08X' "$result")"
printf '%s' "$data" | base64 -d | tail -c +9 | head -c "$count"
echo
