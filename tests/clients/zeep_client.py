"""A read, a write, a read-back, refused subcommands and a fault through zeep, built from the
service's WSDL with zeep's default settings. Usage: zeep_client.py WSDL_URL"""
import struct
import sys

import zeep

SUM_READ, SUM_WRITE = 0xF080, 0xF081
SOFTWARE_VERSION = 0x10000002  # 1000:02, text
CALIBRATION_CURVE = 0x20030002  # 2003:02, 16 bytes
HARDWARE_REVISION = 0x20040001  # 2004:01, read-only
UNKNOWN_OBJECT = 0x20990001
CURVE = b"\x00\xff<&\r\n" + bytes(range(10))
READ_ONLY, UNKNOWN = 0xECA60202, 0xECA60201
MAX_SUBCOMMANDS = "-1606614779"


def call(service, group, records, data=b"", read_length=0):
    payload = b"".join(struct.pack("<III", group, offset, length) for offset, length in records)
    return service.ReadWrite(netId="0.0.0.0.0.0", nPort=851, indexGroup=group,
                             indexOffset=len(records), cbRdLen=read_length,
                             pwrData=payload + data)


def sum_read(service, objects):
    answer = call(service, SUM_READ, objects, read_length=8 * len(objects) + 256)
    results = [struct.unpack_from("<II", answer, 8 * i) for i in range(len(objects))]
    values, at = [], 8 * len(objects)
    for _, count in results:
        values.append(answer[at:at + count])
        at += count
    return [result for result, _ in results], values


def expect(what, got, wanted):
    if got != wanted:
        sys.exit(f"{what}: got {got!r}, wanted {wanted!r}")


def main():
    service = zeep.Client(sys.argv[1]).service
    expect("read", sum_read(service, [(SOFTWARE_VERSION, 64)]), ([0], [b"1.1.0.5"]))
    answer = call(service, SUM_WRITE, [(CALIBRATION_CURVE, 16), (HARDWARE_REVISION, 2)],
                  CURVE + b"\x07\x00", read_length=8)
    expect("write", list(struct.unpack("<II", answer)), [0, READ_ONLY])
    expect("read-back", sum_read(service, [(CALIBRATION_CURVE, 16), (UNKNOWN_OBJECT, 4)]),
           ([0, UNKNOWN], [CURVE, b""]))
    try:
        call(service, SUM_READ, [(SOFTWARE_VERSION, 64)] * 301, read_length=4096)
    except zeep.exceptions.Fault as fault:
        expect("fault code", fault.code, MAX_SUBCOMMANDS)
        expect("fault message", fault.message, "Maximum amount of subcommands reached")
    else:
        sys.exit("fault: the call succeeded")
    print("zeep: read, write, read-back and fault as expected")


main()
