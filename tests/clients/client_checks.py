"""The checks that every Python toolkit's client runs against the service: a read of the
device's name, a write, a read-back, a read of the local device by the empty netId, and
refused subcommands that end in a fault with its code and text."""
import struct
import sys

SUM_READ, SUM_WRITE = 0xF080, 0xF081
DEVICE_NAME, SOFTWARE_VERSION = 0x10000001, 0x10000002  # 1000:01 and 1000:02, texts
CALIBRATION_CURVE = 0x20030002  # 2003:02, 16 bytes
HARDWARE_REVISION = 0x20040001  # 2004:01, read-only
UNKNOWN_OBJECT = 0x20990001
CURVE = b"\x00\xff<&\r\n" + bytes(range(10))
READ_ONLY, UNKNOWN = 0xECA60202, 0xECA60201
MAX_SUBCOMMANDS = ("-1606614779", "Maximum amount of subcommands reached")


def expect(what, got, wanted):
    if got != wanted:
        sys.exit(f"{what}: got {got!r}, wanted {wanted!r}")


def run_checks(call, fault_of, device_name):
    """call(net_id, group, count, read_length, pwr_data) makes one ReadWrite call with the
    toolkit and returns ppRdData as bytes; fault_of(exception) gives the code and text of the
    toolkit's fault, or None for any other exception."""

    def command(group, records, data=b"", read_length=0, net_id="0.0.0.0.0.0"):
        payload = b"".join(struct.pack("<III", group, offset, length)
                           for offset, length in records)
        return call(net_id, group, len(records), read_length, payload + data)

    def sum_read(objects, net_id="0.0.0.0.0.0"):
        answer = command(SUM_READ, objects, read_length=8 * len(objects) + 256, net_id=net_id)
        results = [struct.unpack_from("<II", answer, 8 * i) for i in range(len(objects))]
        values, at = [], 8 * len(objects)
        for _, count in results:
            values.append(answer[at:at + count])
            at += count
        return [result for result, _ in results], values

    expect("device name", sum_read([(DEVICE_NAME, 64)]), ([0], [device_name.encode()]))
    answer = command(SUM_WRITE, [(CALIBRATION_CURVE, 16), (HARDWARE_REVISION, 2)],
                     CURVE + b"\x07\x00", read_length=8)
    expect("write", list(struct.unpack("<II", answer)), [0, READ_ONLY])
    expect("read-back", sum_read([(CALIBRATION_CURVE, 16), (UNKNOWN_OBJECT, 4)]),
           ([0, UNKNOWN], [CURVE, b""]))
    expect("empty netId", sum_read([(SOFTWARE_VERSION, 64)], net_id=""), ([0], [b"1.1.0.5"]))
    try:
        command(SUM_READ, [(SOFTWARE_VERSION, 64)] * 301, read_length=4096)
    except Exception as error:  # pylint: disable=broad-except
        fault = fault_of(error)
        if fault is None:
            raise
        expect("fault", fault, MAX_SUBCOMMANDS)
    else:
        sys.exit("fault: the call succeeded")
