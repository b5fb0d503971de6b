#!/usr/bin/env bash
# Reads device B's name (object 1000:01) through device A, as a client would: one sum read
# addressed to B's network identifier, posted to A. Prints the decoded read buffer in hex.
# A is the first argument, or the device on port KVR_PORT_A (default 8081) of this machine.
set -euo pipefail
a="${1:-http://127.0.0.1:${KVR_PORT_A:-8081}/KVRWebService.dll}"
# One record: index group 0xF080, index offset 0x10000001 (index 1000, subIndex 01), 64 bytes.
record="$(printf '\x80\xf0\x00\x00\x01\x00\x00\x10\x40\x00\x00\x00' | base64 -w0)"
body="<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body>\
<u:ReadWrite xmlns:u=\"urn:orilux.com:service:halvorn:1\"><netId>10.0.0.2.1.1</netId><nPort>851</nPort>\
<indexGroup>61568</indexGroup><indexOffset>1</indexOffset><cbRdLen>72</cbRdLen>\
<pwrData>$record</pwrData></u:ReadWrite></s:Body></s:Envelope>"
answer="$(curl -sS --max-time 15 -H 'Content-Type: text/xml' --data-binary "$body" "$a")"
data="${answer#*<ppRdData*>}"
data="${data%%</ppRdData>*}"
printf '%s' "$data" | base64 -d | od -A d -t x1z
