#!/usr/bin/env bash
# The Windows extension DLL as IIS would run it, under Wine in a prefix of its own: loaded by
# the ISAPI test host beside its device libraries, it answers the information page, a sum
# write and a sum read of its own device (KvrApi.dll) sent by the Linux client over loopback,
# and a sum read of another device through RnHuxDllCe.dll, which reaches a Linux host.
#   end_to_end_test.sh WINE_RUN WINEPREFIX HOST_EXE LIBRARY_DIR LINUX_BUILD_DIR
# LIBRARY_DIR holds the Windows build's DLLs and the shipped parameter table.
set -uo pipefail
wineRun="$1" prefix="$2" host="$3" libraries="$4" linuxBuild="$5"

for file in bin/kvr-webhost bin/kvr-client lib/libKVRWebService.so; do
  if [ ! -x "$linuxBuild/$file" ] && [ ! -f "$linuxBuild/$file" ]; then
    echo "no $linuxBuild/$file: the client and the other device come from a Linux build;" \
      "build the default preset first (scripts/test.sh windows does)" >&2
    exit 1
  fi
done

work="$(mktemp -d)"
linuxHost=""
socketHost=""
cleanup() {
  [ -n "$linuxHost" ] && kill "$linuxHost" 2>/dev/null
  [ -n "$socketHost" ] && kill -KILL "$socketHost" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
. "$(dirname "$0")/script_checks.sh"

# The DLLs as a server installs them: side by side in a folder of their own.
mkdir "$work/lib"
for file in KVRWebService.dll KvrApi.dll RnHuxDllCe.dll device_parameters.txt; do
  cp "$libraries/$file" "$work/lib/"
done

serve() { # request file -> answer, log
  timeout -s KILL 120 "$wineRun" "$prefix" "$host" "$(windowsPath "$work/lib/KVRWebService.dll")" \
    --request "$(windowsPath "$1")" >"$work/answer" 2>"$work/log"
  echo "exit $?" >>"$work/log"
}

post() { # file, body
  printf 'POST /KVRWebService.dll HTTP/1.1\r\nContent-Type: text/xml\r\nContent-Length: %s\r\n\r\n%s' \
    "${#2}" "$2" >"$1"
}

readWrite() { # netId, base64 records, cbRdLen
  printf '<u:ReadWrite xmlns:u="urn:orilux.com:service:halvorn:1"><netId>%s</netId><nPort>851</nPort><indexGroup>61568</indexGroup><indexOffset>1</indexOffset><cbRdLen>%s</cbRdLen><pwrData>%s</pwrData></u:ReadWrite>' \
    "$1" "$3" "$2"
}

ppRdData() { sed -n 's/.*<ppRdData[^>]*>\([^<]*\)<\/ppRdData>.*/\1/p'; }

printf 'GET /KVRWebService.dll HTTP/1.1\r\nHost: device\r\n\r\n' >"$work/get.http"
serve "$work/get.http"
expect "information page" $'HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n' "$(cat "$work/answer")"
expect "information page" "v1.1.0.5" "$(cat "$work/answer")"
expect "entry points" 'GetExtensionVersion: TRUE, version 0x00040000, "Orilux ISAPI Extension"' \
  "$(cat "$work/log")"
expect "entry points" $'HttpExtensionProc: 2\nTerminateExtension(HSE_TERM_ADVISORY_UNLOAD): FALSE\nTerminateExtension(HSE_TERM_MUST_UNLOAD): TRUE\nexit 0' \
  "$(cat "$work/log")"

# One connection on a loopback port, from the Linux client.
throughSocket() { # client arguments
  # Not the previous host's port: the new host's output file may be created only later.
  rm -f "$work/announced"
  # Started directly, so that its id is the Wine process's own and a kill reaches it.
  "$wineRun" "$prefix" "$host" "$(windowsPath "$work/lib/KVRWebService.dll")" --listen 0 \
    >"$work/announced" 2>"$work/log" &
  socketHost=$!
  local hostPid=$socketHost port=""
  for _ in $(seq 600); do
    # Only a whole line: the port's digits may arrive in more than one write.
    port="$(sed -n 's/^listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$work/announced" 2>/dev/null)"
    [ -z "$(tail -c 1 "$work/announced" 2>/dev/null)" ] || port=""
    [ -n "$port" ] || ! kill -0 "$hostPid" 2>/dev/null && break
    sleep 0.2
  done
  if [ -z "$port" ]; then
    echo "the test host announced no port: $(cat "$work/log")"
    kill -KILL "$hostPid" 2>/dev/null
  else
    "$linuxBuild/bin/kvr-client" --url "http://127.0.0.1:$port/KVRWebService.dll" "$@" 2>&1
    echo "client exit $?"
  fi
  # The host ends after its one request; one still waiting for it is stopped.
  for _ in $(seq 300); do
    kill -0 "$hostPid" 2>/dev/null || break
    sleep 0.2
  done
  if kill -0 "$hostPid" 2>/dev/null; then
    echo "the test host did not end after its request: $(cat "$work/log")"
    kill -KILL "$hostPid"
  fi
  wait "$hostPid"
}

# The device's own objects through KvrApi.dll: a write, then a read by a new process, which
# finds the value in the store the first one left.
expect "local write" $'2000:01 0x00000000 ok\nclient exit 0' \
  "$(throughSocket write 2000:01=text:Hall-3)"
expect "local read" $'2000:01 0x00000000 ok 6 bytes 48616c6c2d33 "Hall-3"\nclient exit 0' \
  "$(throughSocket read 2000:01:text)"
expect "local store beside the library" "KVRSTORE Hall-3" \
  "$(head -c 8 "$work/lib/device_parameters.store" 2>/dev/null) \
$(grep -ao Hall-3 "$work/lib/device_parameters.store" 2>/dev/null)"

# The other device: the Linux host with the Linux build of the same extension.
printf 'Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Trelvon\\KVR\\Device]\n"ParameterStore"="%s"\n' \
  "$work/other.store" >"$work/other.reg"
"$linuxBuild/bin/kvr-webhost" --listen 127.0.0.1:0 \
  --extension "/KVRWebService.dll=$linuxBuild/lib/libKVRWebService.so" \
  --library-path "$linuxBuild/lib" --registry-file "$work/other.reg" >"$work/other.log" 2>&1 &
linuxHost=$!
port=""
for _ in $(seq 300); do
  port="$(sed -n 's/.*listening on http:\/\/127\.0\.0\.1:\([0-9]*\).*/\1/p' "$work/other.log")"
  [ -n "$port" ] && break
  sleep 0.1
done
if [ -z "$port" ]; then
  echo "FAILED: the Linux host did not start: $(cat "$work/other.log")" >&2
  exit 1
fi

# This device reaches the other one, network identifier 10.0.0.2.1.1, through its route.
printf 'Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Trelvon\\KVR]\r\n"HuxCommunicationEnabled"=dword:00000001\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Trelvon\\KVR\\Routes]\r\n"10.0.0.2.1.1"="http://127.0.0.1:%s/KVRWebService.dll"\r\n' \
  "$port" >"$work/this.reg"
"$wineRun" "$prefix" regedit /s "$(windowsPath "$work/this.reg")"

# A sum read of the device's name (1000:01), through this device and directly from the other.
nameRecord="$(printf '\x80\xf0\x00\x00\x01\x00\x00\x10\x40\x00\x00\x00' | base64 -w0)"
post "$work/remote.http" "$(readWrite 10.0.0.2.1.1 "$nameRecord" 72)"
serve "$work/remote.http"
direct="$(curl -sS --max-time 60 -H 'Content-Type: text/xml' \
  --data-binary "$(readWrite 0.0.0.0.0.0 "$nameRecord" 72)" \
  "http://127.0.0.1:$port/KVRWebService.dll" | ppRdData)"
remote="$(ppRdData <"$work/answer")"
expect "remote read: the other device answered" "AAAAA" "$direct"
expectEqual "remote read: the same answer through this device" "$direct" "$remote"
expect "remote read: host" "exit 0" "$(cat "$work/log")"

"$wineRun" "$prefix" reg delete 'HKLM\SOFTWARE\Trelvon' /f >/dev/null 2>&1
finish
